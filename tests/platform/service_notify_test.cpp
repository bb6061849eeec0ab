#include "platform/service_notify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/scratch_directory.h"

namespace pagora {
namespace {

// Stands in for the service manager: a datagram socket bound at a path in a scratch
// folder (or a name in the abstract namespace), named by NOTIFY_SOCKET while it lives.
class NotifyTestSocket {
 public:
  explicit NotifyTestSocket(bool abstract = false) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (abstract) {
      const std::string name = "pagora-notify-test-" + std::to_string(::getpid());
      address_ = "@" + name;
      std::memcpy(address.sun_path + 1, name.data(), name.size());
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    } else {
      address_ = dir_ / "notify";
      std::memcpy(address.sun_path, address_.data(), address_.size());
      length = static_cast<socklen_t>(sizeof address);
    }
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (const char* previous = std::getenv("NOTIFY_SOCKET")) previous_ = previous;
    ::setenv("NOTIFY_SOCKET", address_.c_str(), 1);
  }
  ~NotifyTestSocket() {
    if (previous_) {
      ::setenv("NOTIFY_SOCKET", previous_->c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
    if (fd_ >= 0) ::close(fd_);
  }
  NotifyTestSocket(const NotifyTestSocket&) = delete;
  NotifyTestSocket& operator=(const NotifyTestSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& address() const { return address_; }

  // Every datagram queued now. Sending on a local datagram socket queues the datagram
  // before sendto returns, so there is nothing to wait for.
  std::vector<std::string> Received() {
    std::vector<std::string> out;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) {
      std::string buffer(4096, '\0');
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n < 0) break;
      buffer.resize(static_cast<std::size_t>(n));
      out.push_back(buffer);
    }
    return out;
  }

 private:
  ScratchDirectory dir_;
  std::string address_;
  int fd_ = -1;
  std::optional<std::string> previous_;
};

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnvironment {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ServiceNotifyTest, LifecycleMessagesReachTheManagersSocket) {
  for (bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract address" : "path address");
    NotifyTestSocket manager(abstract);
    ASSERT_TRUE(manager.ok());
    ServiceNotifier notifier;
    EXPECT_TRUE(notifier.UnderServiceManager());
    EXPECT_TRUE(notifier.Ready());
    EXPECT_TRUE(notifier.Watchdog());
    EXPECT_TRUE(notifier.Status("On air\nPAL"));
    EXPECT_TRUE(notifier.Stopping());
    EXPECT_EQ(manager.Received(), (std::vector<std::string>{"READY=1", "WATCHDOG=1",
                                                            "STATUS=On air PAL", "STOPPING=1"}));
  }
}

TEST(ServiceNotifyTest, TheBuiltInSenderSpeaksTheSameProtocol) {
  // Whichever sender the build chose, the hand-written one is always there and tested.
  for (bool abstract : {false, true}) {
    NotifyTestSocket manager(abstract);
    ASSERT_TRUE(manager.ok());
    EXPECT_TRUE(SendNotifyDatagram(manager.address(), "READY=1\nSTATUS=On air"));
    EXPECT_EQ(manager.Received(), std::vector<std::string>{"READY=1\nSTATUS=On air"});
  }
}

TEST(ServiceNotifyTest, AddressesThatNameNoLocalSocketAreRefused) {
  NotifyTestSocket manager;
  ASSERT_TRUE(manager.ok());
  const std::string too_long = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  for (const std::string& address :
       {std::string(), std::string("@"), std::string("relative/notify"),
        std::string("vsock:2:1234"), too_long, manager.address() + ".missing"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(SendNotifyDatagram(address, "READY=1"));
  }
  EXPECT_FALSE(SendNotifyDatagram(manager.address(), ""));
  EXPECT_TRUE(manager.Received().empty());
}

TEST(ServiceNotifyTest, WithoutANotifySocketNothingIsSent) {
  ScopedEnvironment env;
  env.Set("NOTIFY_SOCKET", nullptr);
  ServiceNotifier notifier;
  EXPECT_FALSE(notifier.Ready());
  EXPECT_FALSE(notifier.Stopping());
}

TEST(ServiceNotifyTest, RunningUnderTheServiceManagerIsRecognised) {
  struct Case {
    const char* what;
    ServiceEnvironment environment;
    bool expected;
  };
  const Case cases[] = {
      {"console", {"", "", 0, true}, false},
      {"console without terminal", {"", "", 0, false}, false},
      {"notify socket", {"/run/systemd/notify", "", 0, false}, true},
      {"notify socket on a terminal", {"/run/systemd/notify", "", 0, true}, true},
      {"watchdog only", {"", "", 10000000, false}, true},
      {"invocation id, no terminal", {"", "0123abcd", 0, false}, true},
      {"invocation id inherited by a terminal shell", {"", "0123abcd", 0, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.environment.UnderServiceManager(), c.expected);
  }
}

TEST(ServiceNotifyTest, TheWatchdogIntervalCountsOnlyForTheProcessItNames) {
  const std::string self = std::to_string(::getpid());
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    const char* usec;
    const char* pid;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"10000000", nullptr, 10000000},
      {"10000000", self.c_str(), 10000000},
      {"10000000", other.c_str(), 0},
      {"10000000", "1x", 0},
      {"ten", nullptr, 0},
      {"", nullptr, 0},
      {"99999999999999999999999", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.usec) + " / " + (c.pid ? c.pid : "(unset)"));
    ScopedEnvironment env;
    env.Set("WATCHDOG_USEC", c.usec);
    env.Set("WATCHDOG_PID", c.pid);
    EXPECT_EQ(ServiceEnvironment::FromProcess().watchdog_usec, c.expected);
  }
}

class ServiceWatchdogTest : public testing::Test {
 protected:
  ServiceWatchdogTest() : clock_(0, 4294960000u), scoped_clock_(clock_) {}

  // One main-loop pass `ms` after the previous one; true when a keep-alive went out.
  bool PassAfter(std::uint32_t ms, std::uint32_t heartbeat) {
    clock_.Advance(ms);
    return watchdog_.Pass(heartbeat);
  }
  std::size_t KeepAlives() {
    std::size_t count = 0;
    for (const std::string& message : manager_.Received()) {
      EXPECT_EQ(message, "WATCHDOG=1");
      ++count;
    }
    return count;
  }

  ManualClock clock_;
  ScopedClock scoped_clock_;
  NotifyTestSocket manager_;
  ServiceNotifier notifier_{ServiceEnvironment{manager_.address(), "", 10000000, false}};
  ServiceWatchdog watchdog_{notifier_};
};

TEST_F(ServiceWatchdogTest, KeepAlivesGoOutEveryHalfIntervalWhileTheHeartbeatMoves) {
  ASSERT_TRUE(manager_.ok());
  EXPECT_EQ(watchdog_.interval_ms(), 5000u);
  std::uint32_t heartbeat = 0;
  EXPECT_FALSE(PassAfter(0, heartbeat));
  // Passes every 5 ms with 50 field passes a second; the tick count wraps on the way.
  std::size_t sent = 0;
  for (int pass = 0; pass < 4000; ++pass) {  // 20 s
    if (pass % 4 == 0) ++heartbeat;
    if (PassAfter(5, heartbeat)) ++sent;
  }
  EXPECT_EQ(sent, 4u);
  EXPECT_EQ(KeepAlives(), 4u);
  EXPECT_EQ(watchdog_.missed(), 0u);
}

TEST_F(ServiceWatchdogTest, AStalledFieldPassStopsTheKeepAlives) {
  ASSERT_TRUE(manager_.ok());
  std::uint32_t heartbeat = 7;
  PassAfter(0, heartbeat);
  EXPECT_TRUE(PassAfter(5000, ++heartbeat));
  EXPECT_EQ(KeepAlives(), 1u);

  // The generator thread stops moving its counter: the main loop goes on, but the
  // service manager hears nothing more and its timer runs out.
  for (int pass = 0; pass < 3000; ++pass) EXPECT_FALSE(PassAfter(5, heartbeat));
  EXPECT_EQ(KeepAlives(), 0u);
  EXPECT_EQ(watchdog_.missed(), 3u);

  // A heartbeat that moves again brings the keep-alives back at the next due time.
  ++heartbeat;
  EXPECT_TRUE(PassAfter(5000, heartbeat));
  EXPECT_EQ(KeepAlives(), 1u);
  EXPECT_EQ(watchdog_.missed(), 0u);
}

TEST_F(ServiceWatchdogTest, ACounterThatMovedOnceBeforeStallingGetsOneKeepAliveOnly) {
  ASSERT_TRUE(manager_.ok());
  PassAfter(0, 1);
  EXPECT_FALSE(PassAfter(1000, 2));  // moved, but not yet due
  EXPECT_TRUE(PassAfter(4000, 2));   // due, and it moved since the last keep-alive
  EXPECT_FALSE(PassAfter(5000, 2));  // stood still since
  EXPECT_EQ(KeepAlives(), 1u);
}

TEST(ServiceWatchdogIntervalTest, NoWatchdogMeansNoKeepAlives) {
  NotifyTestSocket manager;
  ASSERT_TRUE(manager.ok());
  ManualClock clock;
  ScopedClock scoped(clock);
  ServiceNotifier notifier(ServiceEnvironment{manager.address(), "", 0, false});
  ServiceWatchdog watchdog(notifier);
  EXPECT_FALSE(watchdog.Enabled());
  for (std::uint32_t beat = 0; beat < 100; ++beat) {
    clock.Advance(1000);
    EXPECT_FALSE(watchdog.Pass(beat));
  }
  EXPECT_TRUE(manager.Received().empty());

  // A watchdog interval below 2 ms still gives keep-alives, every millisecond.
  ServiceNotifier fast(ServiceEnvironment{manager.address(), "", 1500, false});
  EXPECT_EQ(ServiceWatchdog(fast).interval_ms(), 1u);
}

}  // namespace
}  // namespace pagora
