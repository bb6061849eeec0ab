#include "app/core/inserter_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/captured_messages.h"
#include "app/core/inserter_app.h"
#include "app/log_device.h"
#include "app/log_message.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/fake_enhanced_packet_handler.h"

namespace pagora {
namespace {

CardDeviceOpener FastVirtualCard() {
  return [](const std::string&) {
    DeviceOpenResult r;
    r.device = std::make_unique<VirtualInserterCard>(VirtualCardSettings{}, /*fast=*/true);
    return r;
  };
}

CardDeviceOpener NoCard() {
  return [](const std::string&) {
    DeviceOpenResult r;
    r.error = DeviceOpenError::kNotFound;
    return r;
  };
}

void NoSleep(std::uint32_t) {}

class InserterCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "core_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::create_directories(directory_);
  }
  void WriteIni(const std::string& text) { std::ofstream(directory_ + "pagorad.ini") << text; }
  std::unique_ptr<InserterCore> Make(CardDeviceOpener opener = FastVirtualCard()) {
    return std::make_unique<InserterCore>(directory_ + "pagorad.ini", opener, keys_, console_);
  }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_clock_{clock_};
  ScopedSleepFunction no_sleep_{NoSleep};
  testing::CapturedMessages messages_;
  ScriptedKeys keys_;
  std::ostringstream console_;
  std::string directory_;
};

TEST_F(InserterCoreTest, WithoutACardStartUpFailsAtOnce) {
  auto core = Make(NoCard());
  EXPECT_FALSE(core->StartUp());
  EXPECT_EQ(messages_.Count(msg::kOnAir), 0);
  EXPECT_EQ(messages_.Count(msg::kRepositoryRead), 0);  // nothing after the card check
}

TEST_F(InserterCoreTest, StartUpReadsTheSleepKeysAndGoesOnAir) {
  WriteIni("[System]\nSleep=0\nmsSleep=7\n");
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  EXPECT_EQ(core->sleep_flag(), 0);
  EXPECT_EQ(core->sleep_time(), 7u);
  EXPECT_EQ(messages_.Count(msg::kRepositoryRead), 1);
  EXPECT_EQ(messages_.ArgumentOf(msg::kRepositoryRead), "0");
  EXPECT_EQ(messages_.Count(msg::kOnAir), 1);
  EXPECT_EQ(core->vbi().LinesInUse().Print(), "7-22,320-335");
  EXPECT_TRUE(core->MainLoopPass());
  core->GoOffAir();
  EXPECT_EQ(messages_.Count(msg::kOffAir), 1);
  EXPECT_FALSE(core->MainLoopPass());  // off air: the loop ends
}

TEST_F(InserterCoreTest, LinksWithMissingKeysOrUnknownProtocolsAreReportedAndSkipped) {
  WriteIni(
      "[Communication]\nEditor=net\nSerial=Astet\nOther=smoke\nGood=NET\n"
      "[Editor]\nAddress=127.0.0.1\n[Serial]\nBaudRate=9600\n"
      "[Good]\nAddress=127.0.0.1\nPort=0\n");
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  EXPECT_EQ(messages_.Count(msg::kNetServerAddressMissing), 1);
  EXPECT_EQ(messages_.ArgumentOf(msg::kNetServerAddressMissing), "Editor");
  EXPECT_EQ(messages_.Count(msg::kLinkPortMissing), 1);
  EXPECT_EQ(messages_.ArgumentOf(msg::kLinkPortMissing), "Serial");
  EXPECT_EQ(messages_.Count(msg::kUnknownProtocol), 1);
  EXPECT_EQ(messages_.ArgumentOf(msg::kUnknownProtocol), "SMOKE");
}

TEST_F(InserterCoreTest, EscapeTwiceWithin501MillisecondsStops) {
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  keys_.Press(27);  // the first press only arms the timer
  EXPECT_TRUE(core->MainLoopPass());
  clock_.Advance(600);
  keys_.Press(27);  // 600 ms later: arms it again
  EXPECT_TRUE(core->MainLoopPass());
  clock_.Advance(500);
  keys_.Press(27);
  EXPECT_FALSE(core->MainLoopPass());
  EXPECT_EQ(messages_.Count(msg::kManualShutdown), 1);
}

TEST_F(InserterCoreTest, ConsoleDisplays) {
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  keys_.Press('d');
  EXPECT_TRUE(core->MainLoopPass());
  const std::string status = console_.str();
  EXPECT_NE(status.find("In Sync:              Yes\n"), std::string::npos) << status;
  EXPECT_NE(status.find("Missing Packet Count: "), std::string::npos);

  console_.str("");
  keys_.Press('S');
  EXPECT_TRUE(core->MainLoopPass());
  const std::string stats = console_.str();
  EXPECT_EQ(stats.rfind("Pages in carrousel:                           0\n"
                        "VBI lines:                                    7-22,320-335\n"
                        "TransmissionMode:                             Serial\n"
                        "Total number of packets transmitted:          ",
                        0),
            0u)
      << stats;
  EXPECT_EQ(stats.find("enhanced"), std::string::npos);  // no enhanced packet handlers
  EXPECT_EQ(stats.back(), '\n');

  // With a raw packet service the enhanced lines appear.
  ASSERT_TRUE(core->vbi().EnhancedPackets().AddHandler(
      std::make_unique<testing::FakeEnhancedPacketHandler>("data", false, Sequence::Parse("6"))));
  console_.str("");
  keys_.Press('s');
  EXPECT_TRUE(core->MainLoopPass());
  EXPECT_NE(console_.str().find("VBI lines:                                    6-22,320-335"),
            std::string::npos);
  EXPECT_NE(console_.str().find("Page capacity used for enhanced data packets:"),
            std::string::npos);
  EXPECT_NE(console_.str().find("Total enhanced packets transmitted:           0 (0.00/s)"),
            std::string::npos)
      << console_.str();
  core->GoOffAir();
}

TEST_F(InserterCoreTest, RunShutsDownInOrderWhenTheRunningFlagIsCleared) {
  WriteIni("[System]\nLogToSystem=0\nLogToConsole=0\n");
  InserterApp app;
  app.SetProgramDirectory(directory_);
  app.SetCardDeviceOpener(FastVirtualCard());
  app.SetConsole(keys_, console_);
  app.RequestStop();  // the stop control before the first pass
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(messages_.Count(msg::kStarted), 1);
  EXPECT_EQ(messages_.Count(msg::kOffAir), 1);
  EXPECT_EQ(messages_.Count(msg::kShutdownComplete), 1);
  EXPECT_NE(console_.str().find("Pagorad v2.11 r1.3 "), std::string::npos);
}

TEST_F(InserterCoreTest, RunWithoutACardReturnsOne) {
  WriteIni("[System]\nLogToSystem=0\nLogToConsole=0\n");
  InserterApp app;
  app.SetProgramDirectory(directory_);
  app.SetCardDeviceOpener(NoCard());
  app.SetConsole(keys_, console_);
  EXPECT_EQ(app.Run(), 1);
  EXPECT_EQ(messages_.Count(msg::kShutdownComplete), 0);
}

}  // namespace
}  // namespace pagora
