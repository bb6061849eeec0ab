// astet-term's terminal against answers written into a socket pair: a result line is
// taken only when it echoes the command sent (or no command at all); one that echoes
// another command means the link is out of step, and the exchange fails. Its own frame
// coding against frames written out by hand.
#include "tools/astet_term/astet_terminal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/ber_test_util.h"

namespace pagora::astet_term {
namespace {

// A result line as the inserter builds it: the echo from byte 0 when it fits, the
// coloured result text ending at byte 39.
std::string ResultLine(const std::string& echo, bool ok, const std::string& text) {
  const std::string reply = std::string("\x07\x1D") + (ok ? '\x04' : '\x01') + text;
  std::string line(40, ' ');
  if (reply.size() + echo.size() < 40) line.replace(0, echo.size(), echo);
  line.replace(40 - reply.size(), reply.size(), reply);
  return line;
}

// The terminal's own frame coding makes the frames of the link's layout, written out by
// hand (the inserter's side is checked against the same bytes), and finds them valid;
// one bit changed anywhere makes a frame invalid.
TEST(AstetTerminalFramesTest, FramesAsFixedBytes) {
  std::array<std::uint8_t, 40> header{};
  header.fill(0x20);
  header[0] = 'P';
  header[1] = '1';
  header[2] = header[3] = '0';
  std::array<std::uint8_t, 40> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xC0 + i);
  const std::array<std::uint8_t, 40> row_a = [] {
    std::array<std::uint8_t, 40> a{};
    a.fill('a');
    return a;
  }();
  const struct {
    const char* name;
    Frame made;
    const char* hex;
  } cases[] = {
      {"text", TextFrame("logon"),
       "8F 98 EC EF 67 EF 6E 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
       "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 26"},
      {"row 1, not the last", RowFrame(false, 1, row_a),
       "0E 01 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 "
       "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 37"},
      {"row 0, the last", RowFrame(true, 0, header),
       "1F 80 D0 31 B0 B0 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
       "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 80"},
      {"raw row 2, the last", RowFrame(true, 0x22, raw),
       "1F A2 C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 "
       "D9 DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 CD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = testing_ber::Hex(c.hex);
    ASSERT_EQ(bytes.size(), sizeof(Frame));
    Frame written{};
    std::copy(bytes.begin(), bytes.end(), written.begin());
    EXPECT_EQ(c.made, written);
    EXPECT_TRUE(FrameValid(written));
    for (std::size_t i = 0; i < written.size(); ++i) {
      Frame changed = written;
      changed[i] ^= 0x01;
      EXPECT_FALSE(FrameValid(changed)) << "byte " << i;
    }
  }
}

class AstetTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The inserter's answer, written before the terminal asks.
  void Answer(const std::string& text) {
    const Frame frame = TextFrame(text);
    ASSERT_EQ(::write(fds_[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  int fds_[2] = {-1, -1};
};

TEST_F(AstetTerminalTest, AResultLineMustEchoTheCommandSent) {
  struct Case {
    const char* sent;
    std::string answer;
    bool taken;
  };
  const Case cases[] = {
      {"read 170", ResultLine("read 170", true, "Complete"), true},
      {"logon Administrator pw", ResultLine("logon Administrator *****", true, "Complete"), true},
      {"LOGON  editor  pw", ResultLine("LOGON  editor  *****", true, "Complete"), true},
      // Too long for an echo, and a configuration command's plain text.
      {"logon Administrator pw", ResultLine("", false, "Unauthorised access"), true},
      {"GET Teletext.Page Lines", "Not supported", true},
      // The answers of earlier commands.
      {"logon Administrator pw", ResultLine("read 170", true, "Complete"), false},
      {"write 171 inc", ResultLine("logon Administrator *****", true, "Complete"), false},
      {"read 170", ResultLine("read 17", true, "Complete"), false},
  };
  for (const Case& c : cases) {
    Terminal terminal(fds_[0], 2000);
    Answer(c.answer);
    std::string result;
    EXPECT_EQ(terminal.Command(c.sent, result), c.taken) << c.sent << " / " << c.answer;
    if (!c.taken) {
      EXPECT_NE(terminal.Error().find("out of step"), std::string::npos) << terminal.Error();
    }
    // What the terminal wrote: its command, then its ACK for the answer.
    std::uint8_t written[64];
    EXPECT_EQ(::read(fds_[1], written, sizeof written), 44) << c.sent;
    EXPECT_EQ(written[43], 0x86) << c.sent;
  }
}

TEST(AstetTerminalEcho, OfACommandLine) {
  EXPECT_EQ(Terminal::EchoOf("read 100   "), "read 100");
  EXPECT_EQ(Terminal::EchoOf("logon user secret"), "logon user *****");
  EXPECT_EQ(Terminal::EchoOf("logon user"), "logon user");
  EXPECT_EQ(Terminal::EchoOf(std::string(50, 'x')), std::string(40, 'x'));
}

}  // namespace
}  // namespace pagora::astet_term
