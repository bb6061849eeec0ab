// The repository at start-up, end to end: a folder of page files (the demo pages and
// a few of the test's own, one of them broken), the service program run as pagorad
// runs it (ServiceApplication::Main with its pagorad.ini) on the virtual card in fast
// mode, and the pages decoded from its T42 output by libzvbi.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/card_setup.h"
#include "app/core/console_keys.h"
#include "app/core/inserter_app.h"
#include "app/core/inserter_core.h"
#include "base/captured_messages.h"
#include "base/log_device.h"
#include "base/log_message.h"
#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "repository/tti_page_format.h"
#include "repository/ttx_repository.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

using PageSets = std::map<std::uint32_t, std::unique_ptr<MultiTTXTransmitPage>>;

// Messages of both threads; the registry hands them over one at a time.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of its own for one test run, removed with everything in it at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view name)
      : path_(::testing::TempDir() + std::string(name) + "_" + std::to_string(::getpid()) + "/") {
    std::filesystem::remove_all(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WritePageFile(const std::string& path, const MultiTTXTransmitPage& set) {
  const std::vector<std::uint8_t> bytes = TTXEncodePageFile(set);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void AddSets(std::string_view tti, PageSets& sets) {
  TTIReadResult read = ReadTTIPages(tti);
  ASSERT_TRUE(read.ok);
  for (auto& set : read.sets) sets[set->PageNumber()] = std::move(set);
}

// Where a subpage's row holds a letter or digit, the decoder shows that character.
void ExpectRowsShown(const MultiTTXTransmitPage& set, const testing::ZvbiDecoder& decoder,
                     int subno) {
  const TTXTransmitPage* page = nullptr;
  for (std::size_t i = 0; i < set.Count(); ++i) {
    if (set.Subpage(i).Subcode() == subno) page = &set.Subpage(i);
  }
  ASSERT_NE(page, nullptr) << "subno " << subno;
  const std::vector<std::string> rows = decoder.PageText(static_cast<int>(set.PageNumber()), subno);
  ASSERT_GE(rows.size(), 25u);
  int compared = 0;
  for (int row = 1; row <= 24; ++row) {
    if (!page->IsPacketPresent(row)) continue;
    const auto bytes = page->Packet(row);
    for (std::size_t column = 0; column < bytes.size(); ++column) {
      const char c = static_cast<char>(bytes[column] & 0x7F);
      if (!std::isalnum(static_cast<unsigned char>(c))) continue;
      EXPECT_EQ(rows[static_cast<std::size_t>(row)][column], c)
          << "row " << row << ": " << rows[static_cast<std::size_t>(row)];
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

TEST(RepositoryOnAirTest, PagesFromTheRepositoryFolderGoOnAir) {
  const ScratchFolder folder("repository_e2e");
  const std::string& dir = folder.path();
  std::filesystem::create_directories(dir + "pages");

  // The demo pages, as the build makes them, each in its own file.
  PageSets sets;
  for (const auto& entry : std::filesystem::directory_iterator(PAGORA_SOURCE_DIR "/demo")) {
    if (entry.path().extension() == ".tti") AddSets(ReadText(entry.path()), sets);
  }
  ASSERT_TRUE(sets.contains(0x100));
  for (const auto& [number, set] : sets) {
    WritePageFile(TTXRepository::FileName(dir + "pages/", number), *set);
  }
  // Three subpages without a cycle time (a new one at every transmission), in a file
  // named after another page; and a broken file that is skipped. (The decoder reports
  // only pages with decimal numbers.)
  AddSets(
      "PN,35001\r\nOL,1,Moved page one\r\nPN,35002\r\nOL,1,Moved page two\r\n"
      "PN,35003\r\nOL,1,Moved page three\r\n",
      sets);
  WritePageFile(dir + "pages/Page340.ttx", *sets.at(0x350));
  std::ofstream(dir + "pages/Page360.ttx") << "ORLEX Teletext V1.1 and nothing";

  std::ofstream(dir + "pagorad.ini")
      << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=0\nLogToSystem=0\n"
         "[Repository]\nPath=pages\nBackup Method=On Changes\n"
         "[Card]\nDevice=virtual\n"
         "[VirtualCard]\nClock=Fast\nT42Output="
      << dir << "air.t42\nTSOutput=\n";

  testing::CapturedMessages messages;
  ScriptedKeys keys;
  std::ostringstream console;
  InserterApp app;
  app.SetProgramDirectory(dir);
  app.SetConsole(keys, console);

  // Stops the program once the card has put about 25000 packets on air.
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const auto written = [&] {
      std::error_code missing;
      const std::uintmax_t size = std::filesystem::file_size(dir + "air.t42", missing);
      return missing ? 0 : size;
    };
    while (!returned && std::chrono::steady_clock::now() < deadline && written() < 25000u * 42) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    app.RequestStop();
  });
  char name[] = "pagorad";
  char* argv[] = {name, nullptr};
  const int exit_code = ServiceApplication::Main(1, argv);
  returned = true;
  stopper.join();
  ASSERT_EQ(exit_code, 0) << console.str();

  EXPECT_EQ(messages.ArgumentsOf(msg::kRepositoryRead),
            (std::vector<std::vector<std::string>>{{std::to_string(sets.size())}}));
  EXPECT_EQ(
      messages.ArgumentsOf(msg::kRepositoryReadFailed),
      (std::vector<std::vector<std::string>>{{dir + "pages/Page360.ttx", "no page file banner"}}));
  EXPECT_EQ(messages.ArgumentsOf(msg::kOnAir).size(), 1u);
  // Nothing changed on air: "On Changes" wrote nothing back.
  EXPECT_FALSE(std::filesystem::exists(dir + "pages/Page350.ttx"));

  testing::ZvbiDecoder decoder;
  decoder.FeedT42(
      std::vector<std::uint8_t>(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(
                                    dir + "air.t42", std::ios::binary)),
                                {}));
  for (const auto& [number, set] : sets) {
    SCOPED_TRACE(::testing::Message() << "page " << std::hex << number);
    // Subpages with a cycle time may not all have come round yet: check the ones that did.
    int shown = 0;
    for (std::size_t i = 0; i < set->Count(); ++i) {
      const int subno = set->Subpage(i).Subcode();
      if (!decoder.Received(static_cast<int>(number), subno)) continue;
      ExpectRowsShown(*set, decoder, subno);
      ++shown;
    }
    EXPECT_GT(shown, 0);
  }
  for (int subno = 1; subno <= 3; ++subno) EXPECT_TRUE(decoder.Received(0x350, subno)) << subno;
  EXPECT_FALSE(decoder.Received(0x340));
  EXPECT_FALSE(decoder.Received(0x360));
}

void NoSleep(std::uint32_t) {}

// The stored backup settings take effect after the folder was read: reading writes
// nothing back, later changes are backed up by the main loop's time slice, and what is
// pending is written when the core goes.
TEST(RepositoryOnAirTest, StartUpAppliesTheStoredBackupSettings) {
  const ScratchFolder folder("repository_settings");
  const std::string& dir = folder.path();
  std::filesystem::create_directories(dir + "pages");
  PageSets sets;
  AddSets("PN,10000\r\nOL,1,index\r\n", sets);
  WritePageFile(dir + "pages/Page100.ttx", *sets.at(0x100));
  std::ofstream(dir + "pagorad.ini") << "[Repository]\nPath=pages\nBackup Method=interval\n"
                                        "Backup Interval=60\n";

  ManualClock clock(1'700'000'000'000, 1000);
  ScopedClock scoped_clock(clock);
  ScopedSleepFunction no_sleep(NoSleep);
  testing::CapturedMessages messages;
  ScriptedKeys keys;
  std::ostringstream console;
  CardSetup setup;
  setup.clock = VirtualCardClock::kFast;
  setup.ts_output.clear();
  std::ostringstream card_console;
  auto core = std::make_unique<InserterCore>(
      dir + "pagorad.ini", MakeCardDeviceOpener(setup, card_console), keys, console);
  ASSERT_TRUE(core->StartUp());
  EXPECT_EQ(core->repository().Directory(), dir + "pages/");
  EXPECT_EQ(core->repository().MethodText(), "Interval");
  EXPECT_EQ(core->repository().IntervalText(), "60");
  EXPECT_TRUE(core->PageExists(0x100));
  EXPECT_TRUE(core->repository().PendingPages().empty());

  ASSERT_TRUE(core->Lock());
  ASSERT_EQ(core->DeletePage(0x100), 0);
  ASSERT_EQ(core->WritePageSet(*sets.at(0x100), 0x200), 0);
  core->Commit();
  EXPECT_TRUE(core->MainLoopPass());
  EXPECT_TRUE(std::filesystem::exists(dir + "pages/Page100.ttx"));  // not yet
  clock.Advance(60'000);
  EXPECT_TRUE(core->MainLoopPass());  // hands the pages to the writer thread
  core->repository().WaitUntilIdle();
  EXPECT_NE(console.str().find("Repository Update...done!\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "pages/Page100.ttx"));
  EXPECT_TRUE(std::filesystem::exists(dir + "pages/Page200.ttx"));

  ASSERT_TRUE(core->Lock());
  ASSERT_EQ(core->WritePageSet(*sets.at(0x100), 0x300), 0);
  core->Commit();
  core->GoOffAir();
  core.reset();  // the pending page 300 is written here
  EXPECT_TRUE(std::filesystem::exists(dir + "pages/Page300.ttx"));
  EXPECT_TRUE(messages.ArgumentsOf(msg::kConfigureFailed).empty());
}

TEST(RepositoryOnAirTest, RefusedStoredSettingsAreReported) {
  const ScratchFolder folder("repository_refused");
  const std::string& dir = folder.path();
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "pagorad.ini")
      << "[Repository]\nBackup Method=Sometimes\nBackup Interval=0\n";
  ManualClock clock(1'700'000'000'000, 1000);
  ScopedClock scoped_clock(clock);
  ScopedSleepFunction no_sleep(NoSleep);
  testing::CapturedMessages messages;
  ScriptedKeys keys;
  std::ostringstream console;
  CardSetup setup;
  setup.clock = VirtualCardClock::kFast;
  setup.ts_output.clear();
  std::ostringstream card_console;
  InserterCore core(dir + "pagorad.ini", MakeCardDeviceOpener(setup, card_console), keys, console);
  ASSERT_TRUE(core.StartUp());
  EXPECT_EQ(core.repository().Directory(), dir);  // the program directory
  EXPECT_EQ(core.repository().MethodText(), "Never");
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigureFailed),
            (std::vector<std::vector<std::string>>{
                {"SET Repository.Backup Method=Sometimes", "Illegal value"},
                {"SET Repository.Backup Interval=0", "Interval must be greater than 1 second"}}));
  core.GoOffAir();
}

}  // namespace
}  // namespace pagora
