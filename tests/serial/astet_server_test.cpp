// The ASTET server between a terminal (frames fed into a serial port in memory) and a
// recording connection: command lines in, connection calls and result lines out.
#include "serial/astet_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "serial/fake_serial.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

#define PAGORA_FORMAT(...)                           \
  ([&] {                                             \
    char text_[128];                                 \
    std::snprintf(text_, sizeof text_, __VA_ARGS__); \
    return std::string(text_);                       \
  }())

class RecordingConnection final : public TTXCommServer::TTXCommNotify {
 public:
  void LogEvent(std::uint32_t kind, std::string_view text) override {
    logged.push_back(std::to_string(kind) + ":" + std::string(text));
  }
  void ReportError(std::uint32_t code) override { Call("error " + std::to_string(code)); }
  void ReportWarning(std::uint32_t code) override { Call("warning " + std::to_string(code)); }
  void LinkTerminated(std::uint32_t) override {}
  void Logon(std::string_view name, std::string_view password) override {
    Call("Logon " + std::string(name) + " " + std::string(password));
  }
  void Logoff() override { Call("Logoff"); }
  void WritePage(const TTXTransmitPage& page, std::uint32_t number, std::uint32_t index,
                 std::uint32_t flags) override {
    Call(PAGORA_FORMAT("WritePage %X %u %u subcode %X", number, index, flags, page.Subcode()));
    last_page = page;
  }
  void WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t number,
                    std::uint32_t flags) override {
    Call(PAGORA_FORMAT("WritePageSet %X %u count %zu subcode %X", number, flags, set.Count(),
                       set.Subpage(0).Subcode()));
    last_page = set.Subpage(0);
  }
  void ReadPage(std::uint32_t number, std::uint32_t index) override {
    Call(PAGORA_FORMAT("ReadPage %X %u", number, index));
  }
  void ReadPageSet(std::uint32_t number) override { Call(PAGORA_FORMAT("ReadPageSet %X", number)); }
  void DeletePage(std::uint32_t number, std::uint32_t index, bool renumber) override {
    Call(PAGORA_FORMAT("DeletePage %X %u %d", number, index, renumber ? 1 : 0));
  }
  void DeletePageSet(std::uint32_t number) override {
    Call(PAGORA_FORMAT("DeletePageSet %X", number));
  }
  void DeletePageRange(std::uint32_t first, std::uint32_t last) override {
    Call(PAGORA_FORMAT("DeletePageRange %X %X", first, last));
  }
  void IncludePageSet(std::uint32_t number) override { Call(PAGORA_FORMAT("Include %X", number)); }
  void ExcludePageSet(std::uint32_t number) override { Call(PAGORA_FORMAT("Exclude %X", number)); }
  void BeginTransaction() override { Call("Begin"); }
  void CancelTransaction() override { Call("Cancel"); }
  void CommitTransaction() override { Call("Commit"); }
  void GenericCommand(std::string_view text) override { Call("Generic " + std::string(text)); }
  bool IsLoggedOn() const override { return true; }
  std::string LoggableCommandText(std::string_view text) const override {
    return "masked(" + std::string(text) + ")";
  }

  void Call(std::string call) { calls.push_back(std::move(call)); }

  std::vector<std::string> calls;
  std::vector<std::string> logged;
  TTXTransmitPage last_page;
};

constexpr std::uint8_t kAck = 0x86;

class AstetServerTest : public ::testing::Test {
 protected:
  AstetServerTest() { server.AttachPort(port); }

  void Feed(const AstetFrame& frame) {
    port.Receive(frame);
    for (int i = 0; i < 64 && !port.rx.empty(); ++i) server.Poll();
  }
  void Line(std::string_view text) { Feed(MakeAstetTextFrame(text)); }
  // The text of the last text frame the server sent, parity removed.
  std::string SentText() {
    const std::vector<std::uint8_t> sent = port.TakeSent();
    if (sent.size() < kAstetFrameSize) return "<none>";
    const auto* frame = sent.data() + sent.size() - kAstetFrameSize;
    std::string text;
    for (std::size_t i = 2; i < 42; ++i) text.push_back(static_cast<char>(StripParity(frame[i])));
    return text;
  }
  static std::array<std::uint8_t, kPacketDataSize> Row(char c) {
    std::array<std::uint8_t, kPacketDataSize> row{};
    row.fill(static_cast<std::uint8_t>(c));
    return row;
  }
  // The terminal's status line with control letters and a national option character.
  static std::array<std::uint8_t, kPacketDataSize> Status(std::string_view letters, char national) {
    std::array<std::uint8_t, kPacketDataSize> row = Row(' ');
    for (std::size_t i = 0; i < letters.size(); ++i)
      row[24 + i] = static_cast<std::uint8_t>(letters[i]);
    row[39] = static_cast<std::uint8_t>(national);
    return row;
  }

  ManualClock clock{0, 1000};
  ScopedClock scoped{clock};
  testing::FakeSerial port;
  RecordingConnection connection;
  AstetServer server{connection};
};

TEST_F(AstetServerTest, CommandLinesBecomeConnectionCalls) {
  struct Case {
    const char* line;
    const char* call;
  };
  const Case cases[] = {
      {"logon editor secret", "Logon editor secret"},
      {"LOGOFF", "Logoff"},
      {"read 100", "ReadPage 100 0"},
      {"read 100.1", "ReadPage 100 0"},
      {"read 1a0.3", "ReadPage 1A0 2"},
      {"delete 3", "DeletePageRange 300 3FF"},
      {"delete 100/3", "DeletePageRange 100 102"},
      {"delete 100/010", "DeletePageRange 100 107"},  // a leading 0 is octal
      {"delete 100.2 nor", "DeletePage 100 1 0"},
      {"delete 100.2", "DeletePage 100 1 1"},
      {"delete 100", "DeletePageSet 100"},
      {"include 150", "Include 150"},
      {"exclude 150", "Exclude 150"},
      {"GET Teletext.Page Lines", "Generic GET Teletext.Page Lines"},
      {"writer 100", "Generic writer 100"},  // a whole word only
  };
  for (const Case& c : cases) {
    connection.calls.clear();
    Line(c.line);
    ASSERT_FALSE(connection.calls.empty()) << c.line;
    EXPECT_EQ(connection.calls.back(), c.call) << c.line;
    server.SendResult(0);
    port.Receive(kAck);
    server.Poll();
  }
}

TEST_F(AstetServerTest, InvalidPageSpecsAreAnsweredInRed) {
  for (const char* line : {"read 10G", "delete", "read 100.x", "write 100/1x", "include 100/0"}) {
    connection.calls.clear();
    Line(line);
    EXPECT_TRUE(connection.calls.empty()) << line;
    const std::string text = SentText();
    EXPECT_EQ(text.substr(text.size() - 18), "\x01Invalid parameter") << line;
    port.Receive(kAck);
    server.Poll();
  }
}

TEST_F(AstetServerTest, AResultLineEchoesTheCommandAndEndsWithItsText) {
  Line("read 100");
  server.SendResult(0);
  const std::string text = SentText();
  std::string expected = "read 100";
  expected.resize(40 - 11, ' ');
  expected += std::string("\x07\x1D\x04") + "Complete";
  EXPECT_EQ(text, expected);
}

TEST_F(AstetServerTest, AWriteWithSubpageAndOptions) {
  Line("WRITE 1A0.3 INT riqf");
  EXPECT_EQ(port.TakeSent(), std::vector<std::uint8_t>{kAck});
  EXPECT_EQ(server.GetState(), AstetServer::State::kPageExpected);
  Feed(MakeAstetRowFrame(false, 0, Status("NS", 'F')));
  Feed(MakeAstetRowFrame(true, 1, Row('a')));
  ASSERT_EQ(connection.calls.size(), 1u);
  EXPECT_EQ(connection.calls[0], "WritePage 1A0 2 66 subcode 3");
  EXPECT_TRUE(connection.last_page.Bit(ControlBit::kNewsflash));
  EXPECT_TRUE(connection.last_page.Bit(ControlBit::kSubtitle));
  EXPECT_FALSE(connection.last_page.Bit(ControlBit::kErasePage));
  EXPECT_EQ(connection.last_page.NationalOption(), 1);
  EXPECT_EQ(connection.last_page.MinSubpageTime(), -1);
}

TEST_F(AstetServerTest, AWriteWithoutSubpageIsASetOfOnePage) {
  Line("write 100");
  port.TakeSent();
  Feed(MakeAstetRowFrame(false, 0, Status("", ' ')));
  Feed(MakeAstetRowFrame(true, 5, Row('x')));
  ASSERT_EQ(connection.calls.size(), 1u);
  EXPECT_EQ(connection.calls[0], "WritePageSet 100 0 count 1 subcode 1");
}

TEST_F(AstetServerTest, ANewCommandCancelsTheOneBefore) {
  Line("write 100");
  Line("read 200");
  EXPECT_EQ(connection.calls, (std::vector<std::string>{"Cancel", "ReadPage 200 0"}));
}

TEST_F(AstetServerTest, APageIsSentWithTheTerminalRow0ThenTheResult) {
  Line("read 100");
  port.TakeSent();
  TTXTransmitPage page;
  page.SetPageNumber(0x100);
  page.SetText(0, 0, "HEADER-----ABCDEFGHIJKLM-----");
  page.SetText(1, 0, "row one");
  page.SetBit(ControlBit::kErasePage, true);
  page.SetBit(ControlBit::kInhibitDisplay, true);
  page.SetNationalOption(6);
  ASSERT_EQ(server.SendPage(page), kAstetOk);
  const std::vector<std::uint8_t> row0 = port.TakeSent();
  ASSERT_EQ(row0.size(), kAstetFrameSize);
  std::string status;
  for (std::size_t i = 2; i < 42; ++i) status.push_back(static_cast<char>(StripParity(row0[i])));
  EXPECT_EQ(status.substr(0, 10), std::string(9, ' ') + "\x03");
  EXPECT_EQ(status.substr(10, 13), "-ABCDEFGHIJKL");
  EXPECT_EQ(status.substr(23, 8),
            "\x06"
            "CD    \x07");
  EXPECT_EQ(status[39], 'I');
  port.Receive(kAck);
  server.Poll();
  port.TakeSent();  // row 1, the last
  EXPECT_FALSE(server.CanSend());
  port.Receive(kAck);
  server.Poll();
  // The result is the connection's to give, once: the server adds none of its own.
  EXPECT_TRUE(port.TakeSent().empty());
  EXPECT_TRUE(server.CanSend());
  server.SendResult(0);
  EXPECT_EQ(SentText().substr(31), std::string("\x04") + "Complete");
  EXPECT_EQ(server.SendPageSet(MultiTTXTransmitPage{}), kAstetNotSupported);
}

TEST_F(AstetServerTest, ALogonLineIsLoggedWithoutItsPasswordWhateverSeparatesItsWords) {
  struct Case {
    const char* line;
    const char* logged;
  };
  const Case cases[] = {
      {"logon editor secret", "1:logon editor *****"},
      {"logon\teditor\tsecret", "1:logon editor *****"},
      {"LOGON  editor \t secret trailing", "1:LOGON  editor   ***** trailing"},
      {"\tlogon editor\x07secret", "1: logon editor *****"},
  };
  for (const Case& c : cases) {
    connection.calls.clear();
    Line(c.line);
    EXPECT_EQ(connection.logged.back(), c.logged) << c.line;
    EXPECT_EQ(server.LastCommand(), std::string(c.logged).substr(2)) << c.line;
    ASSERT_FALSE(connection.calls.empty()) << c.line;
    EXPECT_EQ(connection.calls.back(), "Logon editor secret") << c.line;
    server.SendResult(0);
    port.Receive(kAck);
    server.Poll();
  }
}

TEST_F(AstetServerTest, LogsMaskThePasswordAndConfigurationValues) {
  Line("logon editor secret");
  EXPECT_EQ(connection.logged.back(), "1:logon editor *****");
  EXPECT_EQ(server.LastCommand(), "logon editor *****");
  server.SendResult(0);
  port.Receive(kAck);
  server.Poll();
  Line("SET Users.Editor.Password=x");
  EXPECT_EQ(connection.logged.back(), "1:masked(SET Users.Editor.Password=x)");
}

TEST(AstetPageSpecTest, Fields) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t page, subpage, count;
  };
  const Case cases[] = {
      {"100", true, 0x100, 0, 1},   {" 1A0.3", true, 0x1A0, 3, 1},    {"100 .2", true, 0x100, 2, 1},
      {"100/3", true, 0x100, 0, 3}, {"100.2/010", true, 0x100, 2, 8}, {"", false, 0, 0, 0},
      {".2", false, 0, 0, 0},       {"10G", false, 0, 0, 0},          {"100.", false, 0, 0, 0},
      {"100/", false, 0, 0, 0},     {"100/1a", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::size_t end = 0;
    const std::optional<PageSpec> spec = ParsePageSpec(c.text, end);
    ASSERT_EQ(spec.has_value(), c.valid) << c.text;
    if (!spec) continue;
    EXPECT_EQ(spec->page_number, c.page) << c.text;
    EXPECT_EQ(spec->subpage, c.subpage) << c.text;
    EXPECT_EQ(spec->count, c.count) << c.text;
  }
  EXPECT_EQ(ParseWriteOptions(" INT riqf bogus"), 66u);
  EXPECT_EQ(ParseWriteOptions("include inc nos dels noc nor"), 1u + 4 + 8 + 16 + 32);
}

}  // namespace
}  // namespace pagora
