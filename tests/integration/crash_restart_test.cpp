// A page acknowledged with Reply 0 survives kill -9: pagorad is run as its own process
// (the built program with -c), pages are written over its editorial link (one page,
// and a transaction of 64 as pagoctl put --atomic sends it), the process is killed
// without warning at once after the reply, and after a restart the pages are on air
// again, decoded by libzvbi.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/access_secrets.h"
#include "access/roz_test_client.h"
#include "base/captured_messages.h"
#include "program_run.h"
#include "support/pagorad_process.h"
#include "ttxnet/ttx_commands.h"

namespace pagora {
namespace {

using testing_roz::RozClient;

// The built pagorad; its console to /dev/null, or into a pipe that Stop reads.
test_support::PagoradLaunch Launch(const std::string& config, bool keep_console = false) {
  test_support::PagoradLaunch launch;
  launch.config = config;
  launch.console_pipe = keep_console;
  return launch;
}

// The port in the editorial listener's start message of a log file, 0 while there is
// none: "(Editors: 127.0.0.1:<port>): Net server started successfully".
std::uint16_t PortInLog(const std::string& path) {
  std::ifstream in(path);
  const std::string marker = "(Editors: 127.0.0.1:";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    const int port = std::atoi(line.c_str() + at + marker.size());
    if (port > 0 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

// A client of the program's editorial link once the program listens.
std::unique_ptr<RozClient> ConnectTo(const std::string& dir) {
  // The port the system chose, from the start message in log.txt.
  std::uint16_t port = 0;
  if (!testing::WaitFor([&] { return (port = PortInLog(dir + "log.txt")) != 0; },
                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); })) {
    return nullptr;
  }
  auto client = std::make_unique<RozClient>(port);
  if (!testing::WaitFor([&] { return client->IsConnected(); }, [&] { client->Poll(); })) {
    return nullptr;
  }
  return client;
}

// The file size limit of a running process: what a full disk does to its writes.
bool LimitFileSize(pid_t pid, rlim_t bytes) {
  rlimit limit{};
  if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = bytes;
  return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

TEST(CrashRestartTest, AcknowledgedPagesAreOnAirAgainAfterKillAndRestart) {
  if (!std::filesystem::exists(PAGORA_BINARY_DIR "/app/pagorad")) GTEST_SKIP() << "no pagorad";
  const std::string dir =
      ::testing::TempDir() + "crash_restart_" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "pages");
  const SecretsFileResult secrets = AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir));
  ASSERT_TRUE(secrets.ok());
  const auto write_config = [&](const std::string& air) {
    std::ofstream(dir + "pagorad.ini")
        << "[System]\nSleep=1\nmsSleep=5\nLogToConsole=0\nLogToSystem=0\nLogToFile=1\n"
           "[Repository]\nPath=pages\nBackup Method=On Changes\n"
           "[Card]\nDevice=virtual\n"
           "[VirtualCard]\nClock=Fast\nTSOutput=\nT42Output="
        << dir << air
        << "\n[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0\n";
  };
  constexpr std::uint32_t kFirst = 0x200;
  constexpr std::uint32_t kTransactionPages = 64;
  const auto text_of = [](std::uint32_t page) { return "Transaction page " + std::to_string(page); };
  // Pages 200 to 263: decimal digits, as decoders show pages.
  const auto number_of = [](std::uint32_t i) { return kFirst + i / 10 * 16 + i % 10; };
  write_config("first.t42");
  {
    test_support::PagoradProcess program(Launch(dir + "pagorad.ini"));
    std::unique_ptr<RozClient> client = ConnectTo(dir);
    ASSERT_NE(client, nullptr);
    const auto answer = [&] {
      const std::size_t before = client->answers.size();
      testing::WaitFor([&] { return client->answers.size() > before; }, [&] { client->Poll(); });
      return client->answers.size() > before ? client->answers[before] : "<none>";
    };
    ASSERT_TRUE(client->Logon("Administrator", secrets.secrets.initial_password));
    ASSERT_EQ(answer(), "Reply 0");
    TTXTransmitPage page;
    page.SetPageNumber(0x170);
    page.SetText(1, 0, "Survives a crash");
    ASSERT_TRUE(client->WritePage(page, 0x170));
    ASSERT_EQ(answer(), "Reply 0");

    // As pagoctl put --atomic: begin, one page-set write per page, commit.
    ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
    ASSERT_EQ(answer(), "Reply 0");
    for (std::uint32_t i = 0; i < kTransactionPages; ++i) {
      MultiTTXTransmitPage set;
      TTXTransmitPage subpage;
      subpage.SetPageNumber(number_of(i));
      subpage.SetText(1, 0, text_of(number_of(i)));
      for (int row = 2; row <= 23; ++row) subpage.SetText(row, 0, "row " + std::to_string(row));
      set.AppendWithAttributes(subpage);
      ASSERT_TRUE(client->WritePageSet(set, number_of(i)));
      ASSERT_EQ(answer(), "Reply 0");
    }
    ASSERT_TRUE(client->SendParameterless<TTXCommitTransactionCmd>());
    ASSERT_EQ(answer(), "Reply 0");
    program.Kill(SIGKILL);  // at once: the reply promised the files
  }
  write_config("second.t42");
  test_support::PagoradProcess restarted(Launch(dir + "pagorad.ini"));
  std::vector<std::string> missing;
  std::string row1;
  const bool on_air = testing::WaitFor(
      [&] {
        testing::ZvbiDecoder decoder;
        decoder.FeedT42(testing::ReadT42Tail(dir + "second.t42", 64u << 20));
        missing.clear();
        if (!decoder.Received(0x170)) missing.push_back("170");
        for (std::uint32_t i = 0; i < kTransactionPages; ++i) {
          const std::uint32_t number = number_of(i);
          if (!decoder.Received(static_cast<int>(number)) ||
              testing::ProgramRun::Row(decoder.PageText(static_cast<int>(number)), 1) !=
                  text_of(number)) {
            missing.push_back(std::to_string(number));
          }
        }
        if (!missing.empty()) return false;
        row1 = testing::ProgramRun::Row(decoder.PageText(0x170), 1);
        return true;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
      std::chrono::seconds(60));
  restarted.Kill(SIGTERM);
  EXPECT_TRUE(on_air) << "not on air: " << ::testing::PrintToString(missing);
  EXPECT_EQ(row1, "Survives a crash");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "pages")) {
    files += entry.path().extension() == ".ttx" ? 1 : 0;
  }
  EXPECT_EQ(files, kTransactionPages + 1);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A disk that takes no more page files: the write is on air but answered 99, the page
// is stored once the disk takes files again; a page that still cannot be stored at
// shutdown is named on the console and pagorad ends with exit code 1.
TEST(CrashRestartTest, PagesThatCannotBeStoredAreAnswered99AndEndWithExitCode1) {
  if (!std::filesystem::exists(PAGORA_BINARY_DIR "/app/pagorad")) GTEST_SKIP() << "no pagorad";
  const std::string dir = ::testing::TempDir() + "full_disk_" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "pages");
  const SecretsFileResult secrets = AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir));
  ASSERT_TRUE(secrets.ok());
  std::ofstream(dir + "pagorad.ini")
      << "[System]\nSleep=1\nmsSleep=5\nLogToConsole=0\nLogToSystem=0\nLogToFile=1\n"
         "[Repository]\nPath=pages\nBackup Method=On Changes\n"
         "[Card]\nDevice=virtual\n[VirtualCard]\nClock=Fast\nTSOutput=\nT42Output=\n"
         "[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0\n";
  test_support::PagoradProcess program(Launch(dir + "pagorad.ini", /*keep_console=*/true));
  std::unique_ptr<RozClient> client = ConnectTo(dir);
  ASSERT_NE(client, nullptr);
  const auto answer = [&] {
    const std::size_t before = client->answers.size();
    testing::WaitFor([&] { return client->answers.size() > before; }, [&] { client->Poll(); });
    return client->answers.size() > before ? client->answers[before] : "<none>";
  };
  const auto write = [&](std::uint32_t number) {
    TTXTransmitPage page;
    page.SetPageNumber(number);
    page.SetText(1, 0, "Page " + std::to_string(number));
    EXPECT_TRUE(client->WritePage(page, number));
    return answer();
  };
  ASSERT_TRUE(client->Logon("Administrator", secrets.secrets.initial_password));
  ASSERT_EQ(answer(), "Reply 0");
  const auto stored = [&](const char* name) { return std::filesystem::exists(dir + "pages/" + name); };

  ASSERT_TRUE(LimitFileSize(program.pid(), 16));
  EXPECT_EQ(write(0x100), "Reply 99");
  ASSERT_TRUE(client->ReadPage(0x100));  // on air all the same
  EXPECT_EQ(answer(), "Page 100.0");
  EXPECT_EQ(answer(), "Reply 0");
  EXPECT_FALSE(stored("Page100.ttx"));

  ASSERT_TRUE(LimitFileSize(program.pid(), RLIM_INFINITY));
  EXPECT_TRUE(testing::WaitFor([&] { return stored("Page100.ttx"); }, [] {}));  // the retry
  EXPECT_EQ(write(0x101), "Reply 0");
  EXPECT_TRUE(stored("Page101.ttx"));

  ASSERT_TRUE(LimitFileSize(program.pid(), 16));
  EXPECT_EQ(write(0x102), "Reply 99");
  std::string console;
  EXPECT_EQ(program.Stop(console), 1);
  EXPECT_NE(console.find("Repository: page 102 is not stored in " + dir + "pages/Page102.ttx: " +
                         std::strerror(EFBIG)),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("page 100 is not stored"), std::string::npos) << console;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A crash while pagorad.ini was being replaced leaves its temporary file; the next start
// removes it (the process that wrote it is gone).
TEST(CrashRestartTest, ALeftoverTemporaryConfigurationFileIsRemovedAtStart) {
  testing::CapturedMessages messages;
  testing::ProgramRun run("stale_ini");
  const std::string stale = run.Dir() + "pagorad.ini.tmp999999.1";
  std::ofstream(stale) << "[System]\n";
  run.Start("");
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kOnAir) > 0; }, [] {}))
      << run.Console();
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(run.Stop(), 0);
}

}  // namespace
}  // namespace pagora
