// The service program under a service manager, as systemd runs it: NOTIFY_SOCKET and the
// watchdog settings in its environment, a datagram socket of the test's own standing in
// for the manager. READY comes once the system is on air, WATCHDOG keep-alives follow
// while fields go out, STOPPING comes at the stop request.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/captured_messages.h"
#include "program_run.h"

namespace pagora {
namespace {

class NotifySocket {
 public:
  NotifySocket() {
    path_ = ::testing::TempDir() + "notify_" + std::to_string(::getpid());
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // Every datagram received so far, in order.
  const std::vector<std::string>& Messages() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      messages_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return messages_;
  }
  int Count(const std::string& message) {
    int n = 0;
    for (const std::string& m : Messages()) n += m == message ? 1 : 0;
    return n;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

TEST(ServiceNotifyOnAirTest, ReadyWhenOnAirKeepAlivesWhileFieldsGoOutStoppingAtTheEnd) {
  NotifySocket manager;
  ::setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
  ::setenv("WATCHDOG_USEC", "200000", 1);  // a keep-alive at least every 100 ms
  ::setenv("WATCHDOG_PID", std::to_string(::getpid()).c_str(), 1);
  testing::CapturedMessages messages;
  {
    testing::ProgramRun run("notify_e2e");
    run.Start("");
    ASSERT_TRUE(testing::WaitFor([&] { return manager.Count("READY=1") == 1; }, [] {}))
        << run.Console();
    EXPECT_EQ(messages.Count(msg::kOnAir), 1);  // on air before READY
    EXPECT_TRUE(testing::WaitFor([&] { return manager.Count("WATCHDOG=1") >= 3; }, [] {}));
    EXPECT_EQ(manager.Count("STOPPING=1"), 0);
    EXPECT_EQ(run.Stop(), 0) << run.Console();
  }
  EXPECT_EQ(manager.Count("STOPPING=1"), 1);
  const std::vector<std::string>& all = manager.Messages();
  EXPECT_EQ(all.back(), "STOPPING=1");
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ::unsetenv("WATCHDOG_PID");
}

}  // namespace
}  // namespace pagora
