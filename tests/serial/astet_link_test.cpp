// An ASTET link through the whole serial path on a manual clock: the communication
// manager, the link's Connection, the ASTET server and protocol, on a serial port in
// memory. The test is the terminal: it feeds frames and bytes into the port and reads
// what the inserter wrote, decoded. Each test reads as an exchange on the line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/access_secrets.h"
#include "access/ttx_communication.h"
#include "app/captured_messages.h"
#include "platform/clock.h"
#include "repository/ttx_repository.h"
#include "serial/astet_link.h"
#include "serial/astet_protocol.h"
#include "serial/astet_server.h"
#include "serial/fake_serial.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

using Lines = std::vector<std::string>;

constexpr std::uint8_t kAck = 0x86;
constexpr std::uint8_t kNak = 0x15;
constexpr const char* kPassword = "secret";

class FakeLinkOpener final : public SerialLinkOpener {
 public:
  Result Open(std::string_view, std::uint32_t) override {
    auto serial = std::make_unique<testing::FakeSerial>();
    port = serial.get();
    Result result;
    result.link = std::make_unique<AstetSerialLink>(std::move(serial), "/dev/fake0");
    return result;
  }
  testing::FakeSerial* port = nullptr;
};

struct ManualTime {
  ManualTime() { Clock::Install(&clock); }
  ~ManualTime() { Clock::Install(nullptr); }
  ManualClock clock{1'700'000'000'000, 1000};
};

class AstetLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AccessSecrets secrets;
    secrets.initial_password = kPassword;
    comm_.CreateUsers(secrets);
    comm_.SetSerialLinkOpener(&opener_);
    ASSERT_TRUE(comm_.OpenAstetLink("Terminal", "/dev/fake0", 9600, LogFlags(0x1F)));
    port_ = opener_.port;
  }

  // Time slices until the port has nothing left to read, and a few more.
  void Pump() {
    for (int i = 0; i < 200 && !port_->rx.empty(); ++i) comm_.TimeSlice();
    for (int i = 0; i < 5; ++i) comm_.TimeSlice();
  }
  void Send(const AstetFrame& frame) {
    port_->Receive(frame);
    Pump();
  }
  void Send(std::uint8_t byte) {
    port_->Receive(byte);
    Pump();
  }
  void Line(std::string_view text) { Send(MakeAstetTextFrame(text)); }

  // What the inserter wrote since the last call: "ACK", "NAK", "row N", "last row N",
  // a result line as "<echo>: <result>" and any other text as it is.
  Lines Sent() {
    const std::vector<std::uint8_t> bytes = port_->TakeSent();
    Lines lines;
    for (std::size_t i = 0; i < bytes.size();) {
      const std::uint8_t b = bytes[i];
      if (b == kAck || b == kNak) {
        lines.push_back(b == kAck ? "ACK" : "NAK");
        ++i;
        continue;
      }
      if (i + kAstetFrameSize > bytes.size()) {
        lines.push_back("<" + std::to_string(bytes.size() - i) + " stray bytes>");
        break;
      }
      const std::uint8_t start = StripParity(b);
      const std::uint8_t row = StripParity(bytes[i + 1]);
      if (start == kAstetTextStart) {
        std::string text;
        for (std::size_t k = 2; k < 42; ++k) {
          text.push_back(static_cast<char>(StripParity(bytes[i + k])));
        }
        lines.push_back(ShowText(text));
      } else {
        lines.push_back((start == kAstetLastRowStart ? "last row " : "row ") +
                        std::to_string(row & 0x1F));
      }
      i += kAstetFrameSize;
    }
    return lines;
  }
  static std::string ShowText(const std::string& text) {
    const std::size_t colours = text.find("\x07\x1D");
    if (colours == std::string::npos) return text.substr(0, text.find_last_not_of(' ') + 1);
    std::string echo = text.substr(0, colours);
    echo.erase(echo.find_last_not_of(' ') + 1);
    return echo + ": " + text.substr(colours + 3);
  }
  // A command line answered by one line, which the terminal acknowledges.
  std::string Command(std::string_view line) {
    Line(line);
    const Lines answer = Sent();
    Send(kAck);
    return answer.size() == 1 ? answer[0] : "<" + std::to_string(answer.size()) + " answers>";
  }
  void LogOn() { ASSERT_EQ(Command(std::string("logon Administrator ") + kPassword),
                           "logon Administrator *****: Complete"); }
  static std::array<std::uint8_t, kPacketDataSize> Row(char c) {
    std::array<std::uint8_t, kPacketDataSize> row{};
    row.fill(static_cast<std::uint8_t>(c));
    return row;
  }
  // Writes a page of a status line and one row through the link.
  void WritePage(const std::string& number) {
    Line("write " + number + " inc");
    ASSERT_EQ(Sent(), Lines{"ACK"});
    std::array<std::uint8_t, kPacketDataSize> status = Row(' ');
    Send(MakeAstetRowFrame(false, 0, status));
    ASSERT_EQ(Sent(), Lines{"ACK"});
    Send(MakeAstetRowFrame(true, 1, Row('w')));
    ASSERT_EQ(Sent(), Lines{"write " + number + " inc: Complete"});
    Send(kAck);
  }
  // Everything the link still has to say, after a long quiet time.
  Lines Rest() {
    for (int i = 0; i < 50; ++i) {
      time_.clock.Advance(100);
      comm_.TimeSlice();
    }
    return Sent();
  }
  const Connection& Link() const { return comm_.ConnectionAt(0); }

  ManualTime time_;
  testing::CapturedMessages messages_;
  std::ostringstream console_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  TTXRepository repository_{carrousel_, console_};
  FakeLinkOpener opener_;
  TTXCommunication comm_{carrousel_, queue_, repository_};
  testing::FakeSerial* port_ = nullptr;
};

TEST_F(AstetLinkTest, ACommandInPlaceOfAPageAbortsTheWriteAndIsAnsweredOnce) {
  LogOn();
  Line("write 161 inc");
  EXPECT_EQ(Sent(), Lines{"ACK"});
  Line("SET Teletext.Framing Code=40");
  // The write's answer goes at once; the command's own waits for the line to be free.
  EXPECT_EQ(Sent(), Lines{"write 161 inc: Command aborted"});
  Send(kAck);
  EXPECT_EQ(Sent(), Lines{"Not supported"});
  Send(kAck);
  EXPECT_TRUE(Rest().empty());
  // Each logged reply is one that went out.
  const auto replies = messages_.ArgumentsOf(msg::kLinkReply);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2][1], "Not supported");
  EXPECT_FALSE(carrousel_.PageExists(0x161));
  EXPECT_EQ(Command("read 161"), "read 161: Page does not exist");
}

TEST_F(AstetLinkTest, AWriteInPlaceOfAPageIsTakenAfterTheAnswerToTheOneBefore) {
  LogOn();
  Line("write 161 inc");
  EXPECT_EQ(Sent(), Lines{"ACK"});
  Line("write 162 inc");
  // The ACK that takes the new page waits until the terminal has the old answer.
  EXPECT_EQ(Sent(), Lines{"write 161 inc: Command aborted"});
  Send(kAck);
  EXPECT_EQ(Sent(), Lines{"ACK"});
  Send(MakeAstetRowFrame(false, 0, Row(' ')));
  EXPECT_EQ(Sent(), Lines{"ACK"});
  Send(MakeAstetRowFrame(true, 1, Row('w')));
  EXPECT_EQ(Sent(), Lines{"write 162 inc: Complete"});
  Send(kAck);
  EXPECT_TRUE(Rest().empty());
  EXPECT_TRUE(carrousel_.PageExists(0x162));
  EXPECT_FALSE(carrousel_.PageExists(0x161));
}

TEST_F(AstetLinkTest, AReadIsAnsweredOnceAndTheNextSessionIsInStep) {
  LogOn();
  WritePage("170");
  Line("read 170");
  EXPECT_EQ(Sent(), Lines{"row 0"});
  Send(kAck);
  EXPECT_EQ(Sent(), Lines{"last row 1"});
  Send(kAck);
  EXPECT_EQ(Sent(), Lines{"read 170: Complete"});
  Send(kAck);
  EXPECT_TRUE(Rest().empty());
  // A NAK after the ACK asks for nothing: the answer does not go again.
  Send(kNak);
  EXPECT_TRUE(Rest().empty());
  // The next terminal session: its logon is answered by its own result line, and its
  // write reaches the carousel.
  LogOn();
  WritePage("171");
  EXPECT_TRUE(carrousel_.PageExists(0x171));
  EXPECT_TRUE(Rest().empty());
}

TEST_F(AstetLinkTest, ALinkErrorWhileAPageIsSentEndsTheReadWithAResultLine) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;  // the terminal's answers to row 0, one poll each
    Lines answers;                    // the inserter's, all told
    std::uint32_t wait_ms;            // then silence for this long
  };
  const Case cases[] = {
      {"a stray byte for the ACK", {0xC1}, {}, 0},
      {"the ACK repeated after a NAK for an even-parity ACK", {0x06, kAck}, {"NAK"}, 0},
      {"no answer at all", {}, {}, AstetProtocol::kReplyTimeout},
  };
  LogOn();
  WritePage("100");
  for (const Case& c : cases) {
    const int errors = messages_.Count(msg::kLinkError);
    Line("read 100");
    ASSERT_EQ(Sent(), Lines{"row 0"}) << c.what;
    Lines answers;
    for (std::uint8_t b : c.bytes) {
      Send(b);
      for (const std::string& line : Sent()) answers.push_back(line);
    }
    time_.clock.Advance(c.wait_ms);
    Pump();
    for (const std::string& line : Sent()) answers.push_back(line);
    Lines expected = c.answers;
    expected.push_back("read 100: Command aborted");
    EXPECT_EQ(answers, expected) << c.what;
    // One error; each NAK the inserter sent came with a warning.
    EXPECT_EQ(messages_.Count(msg::kLinkError), errors + 1 + static_cast<int>(c.answers.size()))
        << c.what;
    Send(kAck);
    EXPECT_TRUE(Link().Server()->CanSend()) << c.what;
    // The link is in step: the next read goes through from its first byte.
    Line("read 100");
    EXPECT_EQ(Sent(), Lines{"row 0"}) << c.what;
    Send(kAck);
    EXPECT_EQ(Sent(), Lines{"last row 1"}) << c.what;
    Send(kAck);
    EXPECT_EQ(Sent(), Lines{"read 100: Complete"}) << c.what;
    Send(kAck);
    // Past the summing-up period, so that each case's error is logged.
    time_.clock.Advance(AstetServer::kRepeatPeriodMs);
    Pump();
  }
}

TEST_F(AstetLinkTest, AFloodOfBadBytesIsLoggedAsAFewLines) {
  struct Case {
    const char* what;
    std::uint8_t byte;
    std::uint32_t first_id;  // what its first event logs (3006 as error or warning)
    std::uint32_t summary_id;
  };
  const Case cases[] = {
      {"NAKs with nothing to send again", kNak, msg::kLinkError, msg::kLinkErrorsRepeated},
      {"bytes with even parity", 0x06, msg::kLinkError, msg::kLinkWarningsRepeated},
  };
  LogOn();
  for (const Case& c : cases) {
    const int first = messages_.Count(c.first_id);
    const int summaries = messages_.Count(c.summary_id);
    for (int i = 0; i < 2000; ++i) {
      port_->Receive(c.byte);
      comm_.TimeSlice();
    }
    port_->TakeSent();
    EXPECT_EQ(messages_.Count(c.first_id), first + 1) << c.what;
    EXPECT_EQ(messages_.Count(c.summary_id), summaries) << c.what;
    time_.clock.Advance(AstetServer::kRepeatPeriodMs);
    comm_.TimeSlice();
    ASSERT_EQ(messages_.Count(c.summary_id), summaries + 1) << c.what;
    const auto summary = messages_.ArgumentsOf(c.summary_id).back();
    EXPECT_EQ(summary[0], "Terminal") << c.what;
    EXPECT_GE(std::stoi(summary[1]), 1980) << c.what;  // all but the first (and the NAKs
                                                        // that resend the last line)
    EXPECT_EQ(summary[2], "10") << c.what;
  }
  // The link still answers.
  EXPECT_EQ(Command("read 150"), "read 150: Page does not exist");
}

TEST_F(AstetLinkTest, RefusedLogonsAreHeldBackAndLoggedOncePerPeriod) {
  // The logon line and its result text do not fit into one line together: no echo.
  // The first refusals are answered at once.
  for (std::uint32_t i = 0; i < LogonThrottle::kFreeFailures; ++i) {
    EXPECT_EQ(Command("logon Administrator guess"), ": Unauthorised access");
  }
  // Then each answer is held, longer each time, while the main loop runs on.
  for (const std::uint32_t hold : {LogonThrottle::kFirstDelayMs, 2 * LogonThrottle::kFirstDelayMs}) {
    Line("logon Administrator guess");
    time_.clock.Advance(hold - 1);
    Pump();
    EXPECT_TRUE(Sent().empty()) << hold;
    time_.clock.Advance(1);
    Pump();
    EXPECT_EQ(Sent(), Lines{": Unauthorised access"}) << hold;
    Send(kAck);
  }
  EXPECT_EQ(messages_.Count(msg::kWrongPassword), 1);
  // A command in place of the held answer ends that logon unchecked.
  Line("logon Administrator guess");
  Line("read 100");
  EXPECT_EQ(Sent(), Lines{": Command aborted"});
  Send(kAck);
  EXPECT_EQ(Sent(), Lines{"read 100: Please log on"});
  Send(kAck);
  // A period later the next refusal is logged with the count of those not logged.
  time_.clock.Advance(LogonThrottle::kLogPeriodMs);
  Line("logon Administrator guess");
  time_.clock.Advance(LogonThrottle::kMaxDelayMs);
  Pump();
  EXPECT_EQ(Sent(), Lines{": Unauthorised access"});
  Send(kAck);
  const auto refused = messages_.ArgumentsOf(msg::kLogonRefusalsReported);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], (std::vector<std::string>{"Terminal", "5", "serial:Terminal"}));
  EXPECT_EQ(messages_.Count(msg::kWrongPassword), 2);
}

TEST_F(AstetLinkTest, AHangUpLogsTheSessionOff) {
  LogOn();
  port_->event = Serial::LineEvent::kHangUp;
  comm_.TimeSlice();
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLineHungUpLoggedOff),
            (std::vector<std::vector<std::string>>{{"Terminal", "Administrator"}}));
  EXPECT_FALSE(Link().IsLoggedOn());
  EXPECT_EQ(Command("read 100"), "read 100: Please log on");
  // A hang-up with nobody logged on is told too.
  port_->event = Serial::LineEvent::kHangUp;
  comm_.TimeSlice();
  EXPECT_EQ(messages_.Count(msg::kLineHungUp), 1);
}

TEST_F(AstetLinkTest, ADeviceThatGoesIsOpenedAgainWhenItIsBack) {
  LogOn();
  WritePage("100");
  Line("read 100");  // under way when the device goes
  ASSERT_EQ(Sent(), Lines{"row 0"});
  port_->event = Serial::LineEvent::kDeviceLost;
  comm_.TimeSlice();
  EXPECT_FALSE(port_->open);
  EXPECT_EQ(messages_.Count(msg::kLineHungUpLoggedOff), 1);
  EXPECT_EQ(messages_.ArgumentsOf(msg::kSerialDeviceLost),
            (std::vector<std::vector<std::string>>{{"Terminal", "/dev/fake0"}}));
  // Tried every few seconds, silently while the device is away.
  for (int i = 0; i < 4; ++i) {
    time_.clock.Advance(TTXCommunication::kReopenDelay);
    comm_.TimeSlice();
  }
  EXPECT_EQ(port_->reopens, 4);
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceLost), 1);
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceReopened), 0);
  port_->reopen_result = kSerialNoError;
  time_.clock.Advance(TTXCommunication::kReopenDelay);
  comm_.TimeSlice();
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceReopened), 1);
  // Nothing of the old exchange follows; the next terminal logs on afresh.
  EXPECT_TRUE(Rest().empty());
  EXPECT_EQ(Command("read 100"), "read 100: Please log on");
  LogOn();
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceReopened), 1);
}

}  // namespace
}  // namespace pagora
