// A page acknowledged with Reply 0 survives kill -9: pagorad is run as its own process
// (the built program with -c), a page is written over its editorial link, the process
// is killed without warning a moment after the reply, and after a restart the page is
// on air again, decoded by libzvbi.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <string>

#include "access/access_secrets.h"
#include "access/roz_test_client.h"
#include "app/captured_messages.h"
#include "program_run.h"

namespace pagora {
namespace {

using testing_roz::RozClient;

class ProgramProcess {
 public:
  // Runs the built pagorad with the configuration file; output to /dev/null.
  explicit ProgramProcess(const std::string& config) {
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      std::freopen("/dev/null", "r", stdin);
      const std::string program = PAGORA_BINARY_DIR "/app/pagorad";
      ::execl(program.c_str(), "pagorad", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ProgramProcess() { Kill(SIGKILL); }
  void Kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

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

TEST(CrashRestartTest, AnAcknowledgedPageIsOnAirAgainAfterKillAndRestart) {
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
  write_config("first.t42");
  {
    ProgramProcess program(dir + "pagorad.ini");
    // The port the system chose, from the start message in log.txt.
    std::uint16_t port = 0;
    ASSERT_TRUE(testing::WaitFor([&] { return (port = PortInLog(dir + "log.txt")) != 0; },
                                 [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }));
    auto client = std::make_unique<RozClient>(port);
    ASSERT_TRUE(testing::WaitFor([&] { return client->IsConnected(); }, [&] { client->Poll(); }));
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
    // Killed as soon as the page's file is in place (the documented bound is about
    // 50 ms after the reply).
    ASSERT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(dir + "pages/Page170.ttx"); },
                                 [] {}));
    program.Kill(SIGKILL);
  }
  write_config("second.t42");
  ProgramProcess restarted(dir + "pagorad.ini");
  std::string row1;
  const bool on_air = testing::WaitFor(
      [&] {
        testing::ZvbiDecoder decoder;
        decoder.FeedT42(testing::ReadT42Tail(dir + "second.t42"));
        if (!decoder.Received(0x170)) return false;
        row1 = testing::ProgramRun::Row(decoder.PageText(0x170), 1);
        return true;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
  restarted.Kill(SIGTERM);
  EXPECT_TRUE(on_air);
  EXPECT_EQ(row1, "Survives a crash");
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
