// The built pagorad as its own process: one instance per folder, and a monitor that
// hostile HTTP clients cannot use to take the service's memory or descriptors (the
// editorial link keeps working and a page it writes reaches the repository).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "access/access_secrets.h"
#include "access/roz_test_client.h"
#include "program_run.h"
#include "support/pagorad_process.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;
using testing_roz::RozClient;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The built pagorad with -c, its console (standard output and error) into a file,
// optionally with fewer file descriptors than usual.
test_support::PagoradLaunch Launch(const std::string& config, const std::string& console,
                                   rlim_t max_files = 0) {
  test_support::PagoradLaunch launch;
  launch.config = config;
  launch.console_file = console;
  launch.max_files = max_files;
  return launch;
}

// Open descriptors and resident memory (kB) of a process as the kernel counts them.
std::size_t OpenFiles(pid_t pid) {
  std::error_code error;
  std::size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    ++n;
  }
  return n;
}
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ServiceLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(PAGORA_BINARY_DIR "/app/pagorad")) GTEST_SKIP() << "no pagorad";
    dir_ = ::testing::TempDir() + "service_limits_" + std::to_string(::getpid()) + "/";
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "pages");
    const SecretsFileResult secrets =
        AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir_));
    ASSERT_TRUE(secrets.ok());
    password_ = secrets.secrets.initial_password;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A configuration in `folder` with the repository `pages` and optional sections.
  std::string WriteConfig(const std::string& folder, const std::string& pages,
                          const std::string& sections = {}) {
    fs::create_directories(folder);
    std::ofstream(folder + "pagorad.ini")
        << "[System]\nSleep=1\nmsSleep=5\nLogToConsole=1\nLogToSystem=0\n"
           "[Repository]\nPath="
        << pages
        << "\nBackup Method=On Changes\n[Card]\nDevice=virtual\n"
           "[VirtualCard]\nClock=Fast\nTSOutput=\nT42Output="
        << folder << "air.t42\n"
        << sections;
    return folder + "pagorad.ini";
  }

  // Until the running process has written its id into the lock file of `folder`.
  static bool WaitForLock(const std::string& folder, pid_t pid) {
    return testing::WaitFor(
        [&] { return ReadText(folder + "pagorad.lock") == std::to_string(pid) + "\n"; },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  }

  std::string dir_;
  std::string password_;
};

TEST_F(ServiceLimitsTest, ASecondPagoradOnTheSameFolderSaysWhoHoldsItAndExits) {
  struct Case {
    const char* what;
    std::string second_folder;  // the second process's configuration folder
    std::string second_pages;   // and its repository
    std::string locked_folder;  // the folder it reports
  };
  const Case cases[] = {
      {"the same configuration", dir_, "pages", dir_},
      {"another configuration folder, the same repository", dir_ + "other/", dir_ + "pages",
       dir_ + "pages/"},
  };
  const std::string config = WriteConfig(dir_, "pages");
  test_support::PagoradProcess first(Launch(config, dir_ + "first.err"));
  ASSERT_TRUE(WaitForLock(dir_, first.pid())) << ReadText(dir_ + "first.err");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string second_config = WriteConfig(c.second_folder, c.second_pages);
    test_support::PagoradProcess second(Launch(second_config, dir_ + "second.err"));
    EXPECT_EQ(second.WaitForExit(), 1);
    const std::string errors = ReadText(dir_ + "second.err");
    EXPECT_NE(errors.find(c.locked_folder + " is in use by process " + std::to_string(first.pid())),
              std::string::npos)
        << errors;
  }
  // The first runs on; once it has ended the folder is free again.
  first.Kill(SIGTERM);
  test_support::PagoradProcess again(Launch(config, dir_ + "again.err"));
  EXPECT_TRUE(WaitForLock(dir_, again.pid())) << ReadText(dir_ + "again.err");
}

// Without the monitor's bounds these clients took gigabytes of memory with endless
// headers, and idle connections used up the descriptors so that a page write failed.
TEST_F(ServiceLimitsTest, HostileMonitorClientsLeaveTheServiceItsMemoryAndDescriptors) {
  // Both listen on a port the system chooses; the console says which.
  const std::string config = WriteConfig(
      dir_, "pages",
      "[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0\n"
      "[Monitor]\nAddress=127.0.0.1\nPort=0\n");
  constexpr rlim_t kMaxFiles = 128;
  test_support::PagoradProcess program(Launch(config, dir_ + "pagorad.err", kMaxFiles));
  ASSERT_TRUE(WaitForLock(dir_, program.pid()));
  // The number after `before` in the console text, once it is there.
  const auto port_after = [&](const std::string& before) -> std::uint16_t {
    std::uint16_t port = 0;
    testing::WaitFor(
        [&] {
          const std::string text = ReadText(dir_ + "pagorad.err");
          const std::size_t at = text.find(before);
          if (at == std::string::npos) return false;
          port = static_cast<std::uint16_t>(std::atoi(text.c_str() + at + before.size()));
          return true;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    return port;
  };
  const std::uint16_t monitor_port = port_after("Monitor on http://127.0.0.1:");
  const std::uint16_t link_port = port_after("(Editors: 127.0.0.1:");
  ASSERT_NE(monitor_port, 0) << ReadText(dir_ + "pagorad.err");
  ASSERT_NE(link_port, 0) << ReadText(dir_ + "pagorad.err");
  httplib::Client monitor("127.0.0.1", monitor_port);
  ASSERT_TRUE(testing::WaitFor([&] { return static_cast<bool>(monitor.Get("/metrics")); },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }))
      << ReadText(dir_ + "pagorad.err");
  const long resident_before = ResidentKb(program.pid());

  const auto connect = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(monitor_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // More idle connections than the process has descriptors.
  std::vector<int> idle;
  for (rlim_t i = 0; i < 2 * kMaxFiles; ++i) {
    const int fd = connect();
    if (fd >= 0) idle.push_back(fd);
  }
  // Four clients sending header lines without end, 64 MB each unless cut off.
  std::atomic<std::uint64_t> flooded{0};
  std::vector<std::thread> floods;
  for (int i = 0; i < 4; ++i) {
    floods.emplace_back([&] {
      const int fd = connect();
      if (fd < 0) return;
      const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
      const std::string head = "GET / HTTP/1.1\r\n";
      if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) {
        ::close(fd);
        return;
      }
      for (std::uint64_t sent = 0; sent < 64u << 20; sent += line.size()) {
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
        flooded += line.size();
      }
      ::close(fd);
    });
  }
  for (std::thread& t : floods) t.join();
  EXPECT_LT(flooded.load(), 4u * (64u << 20)) << "every flood was cut off";
  EXPECT_LT(OpenFiles(program.pid()), static_cast<std::size_t>(kMaxFiles) / 2);
  EXPECT_LT(ResidentKb(program.pid()) - resident_before, 64 * 1024);

  // The editorial link takes a page, the repository writes it, the monitor answers.
  std::unique_ptr<RozClient> client;
  ASSERT_TRUE(testing::WaitFor([&] { return client && client->IsConnected(); },
                               [&] {
                                 if (!client || !client->terminations().empty()) {
                                   client = std::make_unique<RozClient>(link_port);
                                 }
                                 client->Poll();
                               }));
  const auto answer = [&] {
    const std::size_t before = client->answers.size();
    testing::WaitFor([&] { return client->answers.size() > before; }, [&] { client->Poll(); });
    return client->answers.size() > before ? client->answers[before] : "<none>";
  };
  ASSERT_TRUE(client->Logon("Administrator", password_));
  ASSERT_EQ(answer(), "Reply 0");
  TTXTransmitPage page;
  page.SetPageNumber(0x170);
  page.SetText(1, 0, "Written under load");
  ASSERT_TRUE(client->WritePage(page, 0x170));
  ASSERT_EQ(answer(), "Reply 0");
  EXPECT_TRUE(testing::WaitFor([&] { return fs::exists(dir_ + "pages/Page170.ttx"); },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
  const auto status = monitor.Get("/api/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  for (const int fd : idle) ::close(fd);
  program.Kill(SIGTERM);
}

}  // namespace
}  // namespace pagora
