// astet-term's terminal against answers written into a socket pair: a result line is
// taken only when it echoes the command sent (or no command at all); one that echoes
// another command means the link is out of step, and the exchange fails.
#include "tools/astet_term/astet_terminal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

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
