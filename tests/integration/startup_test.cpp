// The service program's start-up as pagorad runs it (ServiceApplication::Main with the
// pagorad.ini of its program directory): a file that cannot be loaded stops it, and an
// output on standard output gets standard output to itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/core/console_keys.h"
#include "app/core/inserter_app.h"
#include "base/captured_messages.h"
#include "inserter/virtual_inserter_card.h"
#include "pagefile/ttx_page_file.h"
#include "repository/tti_page_format.h"
#include "repository/ttx_repository.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "startup_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Main as the program runs it, without arguments.
  static int RunMain() {
    char name[] = "pagorad";
    char* argv[] = {name, nullptr};
    return ServiceApplication::Main(1, argv);
  }

  std::string dir_;
};

CardDeviceOpener FastVirtualCard() {
  return [](const std::string&) {
    DeviceOpenResult r;
    r.device = std::make_unique<VirtualInserterCard>(VirtualCardSettings{}, /*fast=*/true);
    return r;
  };
}

TEST_F(StartUpTest, AFileThatCannotBeLoadedIsReportedAndNothingGoesOnAir) {
  const std::string ini = dir_ + "pagorad.ini";
  const struct {
    const char* name;
    std::string content;
    std::string error;  // the error's text and code as the message shows them
  } cases[] = {
      {"stray line", "[System]\nmsSleep=5\nthis is not a key\n", "Syntax error (100.1002)"},
      {"include loop", "[System]\n#include \"" + ini + "\"\n",
       "Include files nested too deeply (100.1005)"},
      {"missing include", "[System]\n#include <" + dir_ + "absent.ini>\n",
       "Cannot open file (100.1000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(ini) << c.content;
    testing::CapturedMessages messages;
    ScriptedKeys keys;
    std::ostringstream console;
    InserterApp app;
    app.SetProgramDirectory(dir_);
    app.SetCardDeviceOpener(FastVirtualCard());
    app.SetConsole(keys, console);
    EXPECT_EQ(RunMain(), 1);
    const std::string text = console.str();
    EXPECT_EQ(text.rfind("Error: cannot load configuration file " + ini + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(text.find("Pagorad v2.11"), std::string::npos) << text;  // no core was built
    EXPECT_EQ(messages.Count(msg::kRepositoryRead), 0);
    EXPECT_EQ(messages.Count(msg::kOnAir), 0);
  }
}

TEST_F(StartUpTest, WithoutAFileTheDefaultsApplyAfterAWarning) {
  testing::CapturedMessages messages;
  ScriptedKeys keys;
  std::ostringstream console;
  InserterApp app;
  app.SetProgramDirectory(dir_);
  app.SetCardDeviceOpener(FastVirtualCard());
  app.SetConsole(keys, console);
  std::thread stopper([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (messages.Count(msg::kOnAir) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app.RequestStop();
  });
  const int exit_code = RunMain();
  stopper.join();
  EXPECT_EQ(exit_code, 0) << console.str();
  EXPECT_EQ(console.str().rfind("Warning: configuration file " + dir_ +
                                    "pagorad.ini not found; running on the built-in defaults: "
                                    "Sleep=1, msSleep=5, ",
                                0),
            0u)
      << console.str();
  EXPECT_EQ(messages.Count(msg::kOnAir), 1);
}

// While standard output is redirected to a file: restores it and flushes what the
// program's streams buffered, so that all of it is in the file.
class StandardOutputToFile {
 public:
  explicit StandardOutputToFile(const std::string& path) {
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (saved_ >= 0 && fd >= 0) ::dup2(fd, STDOUT_FILENO);
    if (fd >= 0) ::close(fd);
  }
  ~StandardOutputToFile() { Restore(); }
  StandardOutputToFile(const StandardOutputToFile&) = delete;
  StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;
  bool ok() const { return saved_ >= 0; }
  void Restore() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

// T42Output=- with the console and the log on: standard output holds whole 42-byte
// packets only, and a decoder reads the page from it; every console line (the banner,
// the card's lines, the secrets notice, the log) went to standard error.
TEST_F(StartUpTest, AT42StreamOnStandardOutputIsNotMixedWithConsoleText) {
  std::filesystem::create_directories(dir_ + "pages");
  TTIReadResult read = ReadTTIPages("PN,10000\r\nOL,1,Standard output page\r\n");
  ASSERT_TRUE(read.ok);
  const std::vector<std::uint8_t> page_file = TTXEncodePageFile(*read.sets.at(0));
  std::ofstream(TTXRepository::FileName(dir_ + "pages/", 0x100), std::ios::binary)
      .write(reinterpret_cast<const char*>(page_file.data()),
             static_cast<std::streamsize>(page_file.size()));
  std::ofstream(dir_ + "pagorad.ini")
      << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=1\nLogToSystem=0\n"
         "[Repository]\nPath=pages\n"
         "[Teletext]\nRow 0=Pagora %ppp\n"
         "[Card]\nDevice=virtual\n"
         "[VirtualCard]\nClock=Fast\nT42Output=-\nTSOutput=\n";

  ScriptedKeys keys;
  InserterApp app;
  app.SetProgramDirectory(dir_);
  app.SetKeys(keys);  // the program's own console streams: std::cout and std::cerr
  const std::string stream_path = dir_ + "stdout.t42";
  int exit_code = -1;
  ::testing::internal::CaptureStderr();
  {
    StandardOutputToFile redirect(stream_path);
    ASSERT_TRUE(redirect.ok());
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      const auto written = [&] {
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(stream_path, missing);
        return missing ? 0 : size;
      };
      while (!returned && std::chrono::steady_clock::now() < deadline && written() < 6000u * 42) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      app.RequestStop();
    });
    exit_code = RunMain();
    returned = true;
    stopper.join();
    redirect.Restore();
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(exit_code, 0) << errors;

  std::ifstream in(stream_path, std::ios::binary);
  const std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(stream.size(), 0u);
  EXPECT_EQ(stream.size() % 42, 0u) << stream.size() << " bytes";
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(stream);
  ASSERT_TRUE(decoder.Received(0x100));
  const auto rows = decoder.PageText(0x100);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_NE(rows[0].find("Pagora 100"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1].substr(0, 20), "Standard output page");

  for (const char* line : {"Pagorad v2.11 r1.3", "Using PCI", "Virtual card: T42 output to -",
                           "Created " /* the secrets file */, "Success: 2001" /* On air */}) {
    EXPECT_NE(errors.find(line), std::string::npos) << line << " in:\n" << errors;
  }
}

}  // namespace
}  // namespace pagora
