#include "app/core/inserter_core.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

#include "app/core/inserter_app.h"
#include "base/captured_messages.h"
#include "base/log_device.h"
#include "base/log_message.h"
#include "inserter/driver_requests.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/fake_enhanced_packet_handler.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/row0_generator.h"
#include "teletext/ttx_transmit_page.h"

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

// A fast virtual card whose field write can be made to hang, as a card does whose
// interrupts stopped: the write returns when released or when the card is stopped.
struct StuckCardControl {
  std::mutex mutex;
  std::condition_variable changed;
  bool stick = false;
  bool stuck = false;  // a write is hanging
  bool released = false;
};

class StuckableCard final : public DeviceControl {
 public:
  explicit StuckableCard(std::shared_ptr<StuckCardControl> control)
      : control_(std::move(control)) {}
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    if (code == driver::kStopInserting) Release(*control_);
    if (code == driver::kWriteField) {
      std::unique_lock lock(control_->mutex);
      if (control_->stick) {
        control_->stuck = true;
        control_->changed.notify_all();
        control_->changed.wait(lock, [this] { return control_->released; });
      }
    }
    std::lock_guard card_lock(card_mutex_);  // the card itself takes one request at a time
    return card_.Control(code, input, output, bytes_returned);
  }
  static void Release(StuckCardControl& control) {
    std::lock_guard lock(control.mutex);
    control.stick = false;
    control.released = true;
    control.changed.notify_all();
  }

 private:
  std::shared_ptr<StuckCardControl> control_;
  std::mutex card_mutex_;
  VirtualInserterCard card_{VirtualCardSettings{}, /*fast=*/true};
};

// A console that checks at every write whether another thread can take the VBI
// manager's mutex, as the generator thread must for its next field.
class MutexProbe final : public std::streambuf {
 public:
  explicit MutexProbe(MTMutex& mutex) : mutex_(mutex) {}
  int writes = 0;
  int writes_under_lock = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    Probe();
    return n;
  }
  int_type overflow(int_type c) override {
    Probe();
    return traits_type::not_eof(c);
  }

 private:
  void Probe() {
    ++writes;
    bool held = false;
    std::thread([&] {
      held = mutex_.wait(0, 0) == kMTTimeout;
      if (!held) mutex_.unlock();
    }).join();
    if (held) ++writes_under_lock;
  }
  MTMutex& mutex_;
};

MultiTTXTransmitPage OnePage(std::uint32_t page_number) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, "kept at shutdown");
  page.AddOddParity();
  MultiTTXTransmitPage set;
  set.Append(page);
  return set;
}

class InserterCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "core_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(directory_);  // nothing of an earlier run
    std::filesystem::create_directories(directory_);
  }  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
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

TEST_F(InserterCoreTest, WithoutAFileTheShippedPacingApplies) {
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  EXPECT_EQ(core->sleep_flag(), 1);
  EXPECT_EQ(core->sleep_time(), 5u);
  core->GoOffAir();
}

TEST_F(InserterCoreTest, AFileThatCannotBeLoadedStopsTheStartUp) {
  WriteIni("[System]\nmsSleep=1\nthis line is no key\n");
  auto core = Make();
  std::ostringstream errors;
  core->SetErrorConsole(errors);
  EXPECT_FALSE(core->StartUp());
  EXPECT_NE(
      errors.str().find("Error: cannot load configuration file " + directory_ + "pagorad.ini"),
      std::string::npos)
      << errors.str();
  EXPECT_NE(errors.str().find("Syntax error (100.1002)"), std::string::npos) << errors.str();
  EXPECT_EQ(messages_.Count(msg::kRepositoryRead), 0);
  EXPECT_EQ(messages_.Count(msg::kOnAir), 0);
}

// The page lines follow the video standard: the 525-line teletext lines must fit the
// card's masks, so the insert lines take them.
TEST_F(InserterCoreTest, PageLinesFollowTheVideoStandard) {
  const struct {
    const char* standard;
    const char* lines;
    std::size_t per_field;
  } cases[] = {
      {"PAL", "7-22,320-335", 16}, {"NTSC", "10-21,323-334", 12}, {"ntsc", "10-21,323-334", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    WriteIni(std::string("[VirtualCard]\nStandard=") + c.standard + "\n");
    auto core = Make();
    ASSERT_TRUE(core->StartUp());
    EXPECT_EQ(core->vbi().PageTransmission().PageLines().Print(), c.lines);
    EXPECT_TRUE(core->generator().SetInsertLinesFromVbi());
    EXPECT_EQ(core->vbi().FirstFieldCount(), c.per_field);
    EXPECT_EQ(core->vbi().SecondFieldCount(), c.per_field);
    core->GoOffAir();
  }
}

// "Row 0" and "Language" of [Teletext] set the header before the first field; a value
// the generator refuses is reported as the configuration item would, and the default
// stays.
TEST_F(InserterCoreTest, HeaderFormatAndLanguageComeFromTheTeletextSection) {
  const struct {
    std::string section;
    std::string format;
    std::string language;
    std::vector<std::vector<std::string>> refused;
  } cases[] = {
      {"", "P%ppp", "English", {}},
      {"[Teletext]\nRow 0=/gNews/w %ppp %nnnnn\nLanguage=danish\n",
       "/gNews/w %ppp %nnnnn",
       "Danish",
       {}},
      {"[Teletext]\nRow 0=" + std::string(33, 'x') + "\n",
       "P%ppp",
       "English",
       {{"SET Teletext.Row 0=" + std::string(33, 'x'),
         "Illegal format or too long: the header holds 32 characters, this format gives 33"}}},
      {"[Teletext]\nLanguage=Klingon\n",
       "P%ppp",
       "English",
       {{"SET Teletext.Language=Klingon", "Unknown language"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    WriteIni(c.section);
    testing::CapturedMessages messages;
    auto core = Make();
    ASSERT_TRUE(core->StartUp());
    Row0Generator& row0 = core->vbi().PageTransmission().Row0();
    EXPECT_EQ(row0.Format(), c.format);
    EXPECT_EQ(row0.LanguageName(), c.language);
    EXPECT_EQ(messages.ArgumentsOf(msg::kConfigureFailed), c.refused);
    core->GoOffAir();
  }
  // The Danish month names took effect with the format.
  WriteIni("[Teletext]\nLanguage=Danish\nRow 0=%nnnnn\n");
  auto core = Make();
  ASSERT_TRUE(core->StartUp());
  // Off air first: the generator thread renders headers with the same generator, whose
  // incremental rendering would mix its date into this one.
  core->GoOffAir();
  const auto text =
      core->vbi().PageTransmission().Row0().Render(DateTime(2026, 3, 4, 5, 6, 7), 0x100);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 5), "Marts");
}

// The shipped header: service name, page, weekday, date and a running clock, 32 columns.
TEST(ShippedConfigurationTest, HeaderShowsServiceNameDateAndClock) {
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(PAGORA_SOURCE_DIR "/app/pagorad.ini", error)) << error.ToString();
  std::string format;
  std::string language;
  ASSERT_TRUE(ini.Get("Teletext", "Row 0", format));
  ASSERT_TRUE(ini.Get("Teletext", "Language", language));
  Row0Generator row0;
  ASSERT_TRUE(row0.SetLanguage(language));
  ASSERT_TRUE(row0.SetFormat(format));
  const auto text = row0.Render(DateTime(2026, 12, 22, 9, 5, 3), 0x1A0);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "\x02Pagora\x07 1A0 Tue 22 Dec\x03"
            "09:05:03");
  const auto later = row0.Render(DateTime(2026, 12, 22, 9, 5, 4), 0x1A0);
  EXPECT_EQ(std::string(later.end() - 8, later.end()), "09:05:04");
  int sleep_flag = 0;
  unsigned sleep_time = 0;
  EXPECT_TRUE(ini.Get("System", "Sleep", sleep_flag));
  EXPECT_TRUE(ini.Get("System", "msSleep", sleep_time));
  EXPECT_EQ(sleep_flag, 1);
  EXPECT_EQ(sleep_time, 100u);  // the longest wait between passes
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
  keys_.Press(27);  // the first press only arms the timer, and says so
  EXPECT_TRUE(core->MainLoopPass());
  EXPECT_NE(console_.str().find("Press Escape again to stop\n"), std::string::npos);
  keys_.Press('?');
  EXPECT_TRUE(core->MainLoopPass());
  EXPECT_NE(console_.str().find("Keys: D card status, S transmission statistics"),
            std::string::npos);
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

// The statistics display only formats under the VBI manager's mutex: a console write
// that blocks (a paused terminal) must not hold up the field pass.
TEST_F(InserterCoreTest, DisplaysWriteToTheConsoleWithoutHoldingTheVbiMutex) {
  std::unique_ptr<MutexProbe> probe;
  std::ostream console(nullptr);
  InserterCore core(directory_ + "pagorad.ini", FastVirtualCard(), keys_, console);
  probe = std::make_unique<MutexProbe>(core.vbi().Mutex());
  console.rdbuf(probe.get());
  ASSERT_TRUE(core.StartUp());
  core.GoOffAir();  // the generator thread no longer takes the mutex: every probe is exact
  const int writes_before = probe->writes;
  core.ShowTransmissionStatistics();
  core.ShowGeneratorStatus();
  EXPECT_GT(probe->writes, writes_before);
  EXPECT_EQ(probe->writes_under_lock, 0);
}

// Shutdown with a card whose field write hangs: the pending pages are written before
// the bounded wait for the generator thread, whatever happens after it. The card comes
// free once the page is on disk, so a wait that came first would time out.
TEST_F(InserterCoreTest, ShutdownWritesPendingPagesBeforeWaitingForTheGenerator) {
  WriteIni("[Repository]\nBackup Method=Interval\nBackup Interval=60\n");
  auto control = std::make_shared<StuckCardControl>();
  auto core = Make([control](const std::string&) {
    DeviceOpenResult r;
    r.device = std::make_unique<StuckableCard>(control);
    return r;
  });
  ASSERT_TRUE(core->StartUp());
  ASSERT_TRUE(core->Lock());
  ASSERT_EQ(core->WritePageSet(OnePage(0x100), 0x100), 0);
  core->Commit();
  ASSERT_EQ(core->repository().PendingPages().size(), 1u);
  const std::string page_file = directory_ + "Page100.ttx";
  ASSERT_FALSE(std::filesystem::exists(page_file));

  {
    std::unique_lock lock(control->mutex);
    control->stick = true;
    ASSERT_TRUE(
        control->changed.wait_for(lock, std::chrono::seconds(30), [&] { return control->stuck; }));
  }
  std::atomic<bool> done{false};
  std::thread card_freed_by_the_page([&] {
    while (!done && !std::filesystem::exists(page_file)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    StuckableCard::Release(*control);
  });
  core->GoOffAir();
  const bool written_by_go_off_air = std::filesystem::exists(page_file);
  done = true;
  card_freed_by_the_page.join();
  EXPECT_TRUE(written_by_go_off_air);
  EXPECT_TRUE(core->repository().PendingPages().empty());
  EXPECT_EQ(console_.str().find("OffAir failed"), std::string::npos) << console_.str();
  EXPECT_EQ(messages_.Count(msg::kOffAir), 1);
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
