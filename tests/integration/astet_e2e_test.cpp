// An editing terminal on an ASTET link end to end: pagorad opens the slave side of a
// pseudo-terminal as the link's serial device; the test is the terminal on the master
// side, speaking the frames with the terminal code of astet-term (written apart from
// the server's). A page written by the terminal goes on air (decoded by libzvbi), reads
// back, and is deleted; a configuration command is answered; when the device goes, the
// link reports a line error and the rest of the system runs on.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "app/captured_messages.h"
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
    char slave_name[128] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, slave_name, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    run_.Start(std::string("[Communication]\nTerminal=ASTET\n[Terminal]\nPort=") + slave_name +
               "\nBaudRate=9600\nLogCommunication=1\n");
    // The program opens the device itself; the test's slave descriptor keeps the pty up.
    ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kOnAir) > 0; }, [] {}))
        << run_.Console();
  }
  void TearDown() override {
    run_.Stop();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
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
  ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kSerialError) > 0; }, [] {}))
      << run_.Console();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(messages_.Count(msg::kSerialError), 2);  // told once, not every pass
  // Still on air: the output keeps growing.
  const std::size_t before = run_.AirTail(1u << 30).size();
  EXPECT_TRUE(testing::WaitFor([&] { return run_.AirTail(1u << 30).size() > before; }, [] {}));
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

}  // namespace
}  // namespace pagora
