// An editing terminal on an ASTET link end to end: pagorad opens the slave side of a
// pseudo-terminal as the link's serial device; the test is the terminal on the master
// side, speaking the frames with the terminal code of astet-term (written apart from
// the server's). A page written by the terminal goes on air (decoded by libzvbi), reads
// back, and is deleted; a configuration command is answered; when the device goes, the
// link reports a line error and the rest of the system runs on, and when it comes back
// it is opened again. Every command has exactly one answer, so a second terminal
// session after a read is in step; floods of bad bytes and of wrong passwords are
// slowed down and summed up in the log.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "access/logon_throttle.h"
#include "base/captured_messages.h"
#include "program_run.h"
#include "tools/astet_term/astet_terminal.h"

namespace pagora {
namespace {

using testing::ProgramRun;

// The text of a result line without its colour bytes; whether it was blue (success).
std::string Shown(const std::string& result, bool& ok) {
  ok = result.find('\x04') != std::string::npos && result.find('\x01') == std::string::npos;
  std::string shown;
  for (char c : result) shown.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  return shown;
}

class AstetOnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string slave_name;
    ASSERT_TRUE(OpenPty(slave_name));
    run_.Start(std::string("[Communication]\nTerminal=ASTET\n[Terminal]\nPort=") +
               PortFor(slave_name) + "\nBaudRate=9600\nLogCommunication=1\nLogReplies=1\n");
    // The program opens the device itself; the test's slave descriptor keeps the pty up.
    ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kOnAir) > 0; }, [] {}))
        << run_.Console();
  }
  void TearDown() override {
    run_.Stop();
    ClosePty();
  }

  // A new pseudo-terminal, raw; the slave's name.
  bool OpenPty(std::string& slave_name) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return false;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_name = name;
    return true;
  }
  void ClosePty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }
  // The device path the link is configured with.
  virtual std::string PortFor(const std::string& slave_name) { return slave_name; }

  void LogOn(astet_term::Terminal& terminal) {
    bool ok = false;
    const std::string logon = Command(terminal, "logon Administrator " + run_.Password(), ok);
    EXPECT_TRUE(ok) << logon;
  }
  // The replies logged whose text holds `part`.
  int RepliesWith(const std::string& part) const {
    int count = 0;
    for (const auto& arguments : messages_.ArgumentsOf(msg::kLinkReply)) {
      if (arguments.size() > 1 && arguments[1].find(part) != std::string::npos) ++count;
    }
    return count;
  }

  std::string Command(astet_term::Terminal& terminal, const std::string& line, bool& ok) {
    std::string result;
    EXPECT_TRUE(terminal.Command(line, result)) << terminal.Error();
    return Shown(result, ok);
  }

  testing::CapturedMessages messages_;
  ProgramRun run_{"astet_e2e"};
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(AstetOnAirTest, ATerminalWritesReadsAndDeletesAPage) {
  EXPECT_EQ(messages_.Count(msg::kAstetOpened), 1) << run_.Console();
  astet_term::Terminal terminal(master_, 10000);
  bool ok = false;

  // Refused before logon.
  EXPECT_NE(Command(terminal, "read 100", ok).find("Please log on"), std::string::npos);
  EXPECT_FALSE(ok);
  const std::string logon = Command(terminal, "logon Administrator " + run_.Password(), ok);
  EXPECT_TRUE(ok) << logon;
  EXPECT_EQ(logon.find(run_.Password()), std::string::npos);  // the echo masks it

  TTXPacketPage page;
  page.SetText(0, 0, std::string(40, ' '));
  page.SetText(1, 0, "Written at the terminal");
  page.SetText(2, 0, "over a serial line");
  page.AddOddParity();
  std::string result;
  ASSERT_TRUE(terminal.WritePage("write 150 inc", page, result)) << terminal.Error();
  EXPECT_TRUE(Shown(result, ok).find("Complete") != std::string::npos && ok) << result;

  ASSERT_TRUE(run_.WaitOnAir(0x150, [](const std::vector<std::string>& rows) {
    return ProgramRun::Row(rows, 1) == "Written at the terminal";
  })) << run_.Console();

  TTXPacketPage back;
  ASSERT_TRUE(terminal.ReadPage("read 150", back, result)) << terminal.Error();
  EXPECT_TRUE(Shown(result, ok).find("Complete") != std::string::npos && ok) << result;
  std::string row2;
  for (std::uint8_t b : back.Packet(2).first(18)) row2.push_back(static_cast<char>(b & 0x7F));
  EXPECT_EQ(row2, "over a serial line");

  // A configuration command: without the configuration tree the connection answers so.
  const std::string config = Command(terminal, "GET Teletext.Page Lines", ok);
  EXPECT_FALSE(config.empty());

  EXPECT_TRUE(Command(terminal, "delete 150", ok).find("Complete") != std::string::npos && ok);
  EXPECT_NE(Command(terminal, "read 10G", ok).find("Invalid parameter"), std::string::npos);
  EXPECT_FALSE(ok);
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

TEST_F(AstetOnAirTest, ALinkWhoseDeviceGoesReportsItAndTheSystemRunsOn) {
  ::close(master_);  // the terminal's end goes: reads on the link's device now fail
  master_ = -1;
  // Told as a read error, as the device gone, or both: which the link sees first
  // depends on whether a read of the pass came before its line check.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        return messages_.Count(msg::kSerialError) + messages_.Count(msg::kSerialDeviceLost) > 0;
      },
      [] {}))
      << run_.Console();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(messages_.Count(msg::kSerialError), 2);  // told once, not every pass
  EXPECT_LE(messages_.Count(msg::kSerialDeviceLost), 1);
  // Still on air: the output keeps growing.
  const std::size_t before = run_.AirTail(1u << 30).size();
  EXPECT_TRUE(testing::WaitFor([&] { return run_.AirTail(1u << 30).size() > before; }, [] {}));
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

TEST_F(AstetOnAirTest, AReadIsAnsweredOnceSoThatTheNextSessionWritesItsPage) {
  TTXPacketPage page;
  page.SetText(0, 0, std::string(40, ' '));
  page.SetText(1, 0, "Page one seven zero");
  page.AddOddParity();
  std::string result;
  bool ok = false;
  {
    astet_term::Terminal first(master_, 10000);
    LogOn(first);
    ASSERT_TRUE(first.WritePage("write 170 inc", page, result)) << first.Error();
    TTXPacketPage back;
    ASSERT_TRUE(first.ReadPage("read 170", back, result)) << first.Error();
    EXPECT_NE(Shown(result, ok).find("Complete"), std::string::npos) << result;
  }
  // The editor checks the air before the next run of astet-term.
  ASSERT_TRUE(run_.WaitOnAir(0x170, [](const std::vector<std::string>& rows) {
    return ProgramRun::Row(rows, 1) == "Page one seven zero";
  })) << run_.Console();
  // A new session on the same line.
  astet_term::Terminal second(master_, 10000);
  LogOn(second);
  page.SetText(1, 0, "Page one seven one ");
  page.AddOddParity();
  ASSERT_TRUE(second.WritePage("write 171 inc", page, result)) << second.Error();
  EXPECT_TRUE(Shown(result, ok).find("Complete") != std::string::npos && ok) << result;
  ASSERT_TRUE(run_.WaitOnAir(0x171, [](const std::vector<std::string>& rows) {
    return ProgramRun::Row(rows, 1) == "Page one seven one";
  })) << run_.Console();
  EXPECT_EQ(RepliesWith("read 170"), 1) << run_.Console();
  EXPECT_EQ(RepliesWith("logon"), 2) << run_.Console();
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

TEST_F(AstetOnAirTest, AFloodOfNaksIsLoggedAsAFewLines) {
  // Nothing to send again yet: each NAK is a synchronisation error.
  const std::vector<std::uint8_t> naks(2000, 0x15);
  ASSERT_EQ(::write(master_, naks.data(), naks.size()), static_cast<ssize_t>(naks.size()));
  astet_term::Terminal terminal(master_, 10000);
  LogOn(terminal);  // after the flood: every NAK has been read
  EXPECT_EQ(messages_.Count(msg::kLinkError), 1) << run_.Console();
  // The rest is told in one line when the period is over.
  ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kLinkErrorsRepeated) > 0; },
                               [] {}));
  const auto summary = messages_.ArgumentsOf(msg::kLinkErrorsRepeated).front();
  EXPECT_EQ(summary[1], "1999") << run_.Console();
  EXPECT_EQ(summary[3], "Syncronisation error");
  EXPECT_EQ(messages_.Count(msg::kLinkError), 1);
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

TEST_F(AstetOnAirTest, WrongPasswordsAreAnsweredSlowerAndLoggedOnce) {
  astet_term::Terminal terminal(master_, 10000);
  bool ok = true;
  for (std::uint32_t i = 0; i < LogonThrottle::kFreeFailures; ++i) {
    Command(terminal, "logon Administrator wrong", ok);
    EXPECT_FALSE(ok);
  }
  // The next two answers are held back at least 250 and 500 ms.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2; ++i) {
    Command(terminal, "logon Administrator wrong", ok);
    EXPECT_FALSE(ok);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(3 * LogonThrottle::kFirstDelayMs));
  EXPECT_EQ(messages_.Count(msg::kWrongPassword), 1) << run_.Console();
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

// The link's port is a symbolic link to the pty, as /dev/serial/by-id/... names an
// adapter: the pty can go and another one come back under the same name.
class AstetDeviceTest : public AstetOnAirTest {
 protected:
  std::string PortFor(const std::string& slave_name) override {
    std::filesystem::create_symlink(slave_name, Link());
    return Link();
  }
  std::string Link() const { return run_.Dir() + "adapter"; }
};

TEST_F(AstetDeviceTest, AHangUpLogsOffAndADeviceThatComesBackIsOpenedAgain) {
  {
    astet_term::Terminal terminal(master_, 10000);
    LogOn(terminal);
  }
  // Unplugged: the far end closes and the name goes.
  ClosePty();
  std::filesystem::remove(Link());
  ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kSerialDeviceLost) > 0; }, [] {}))
      << run_.Console();
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLineHungUpLoggedOff),
            (std::vector<std::vector<std::string>>{{"Terminal", "Administrator"}}));
  // Plugged in again.
  std::string slave_name;
  ASSERT_TRUE(OpenPty(slave_name));
  std::filesystem::create_symlink(slave_name, Link());
  ASSERT_TRUE(
      testing::WaitFor([&] { return messages_.Count(msg::kSerialDeviceReopened) > 0; }, [] {}))
      << run_.Console();
  astet_term::Terminal terminal(master_, 10000);
  bool ok = true;
  // The one before has gone: whoever is at the line now logs on afresh.
  EXPECT_NE(Command(terminal, "read 100", ok).find("Please log on"), std::string::npos);
  LogOn(terminal);
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceLost), 1);
  EXPECT_EQ(messages_.Count(msg::kSerialDeviceReopened), 1);
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

}  // namespace
}  // namespace pagora
