#include "platform/loop_wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sleep.h"
#include "platform/wake_event.h"

namespace pagora {
namespace {

// Long enough that a wait which should end on an event but does not fails the test by
// its result rather than by a hang.
constexpr std::uint32_t kLongWait = 20000;

// A connected pair of local sockets; the test registers one end and writes the other.
class SocketEnds {
 public:
  SocketEnds() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketEnds() {
    MainLoopWait::Forget(fds_[0]);
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int watched() const { return fds_[0]; }
  void WriteFromPeer() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
  void ReadWatched() {
    char c = 0;
    ASSERT_EQ(::read(fds_[0], &c, 1), 1);
  }
  void CloseWatchedWithoutForget() {
    ::close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

class LoopWaitTest : public ::testing::Test {
 protected:
  // No raise of an earlier test may end these waits.
  LoopWaitTest() { MainLoopWakeEvent().Clear(); }
};

TEST_F(LoopWaitTest, ABytesArrivalEndsTheWaitAndAQuietDescriptorDoesNot) {
  SocketEnds ends;
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);

  // The peer writes while this thread waits.
  std::thread peer([&] { ends.WriteFromPeer(); });
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kReady);
  peer.join();

  // Read: quiet again. Forgotten: unread bytes no longer end the wait.
  ends.ReadWatched();
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
  ends.WriteFromPeer();
  MainLoopWait::Forget(ends.watched());
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
}

TEST_F(LoopWaitTest, WritableIsWaitedForOnlyWhenAsked) {
  SocketEnds ends;
  // A fresh socket can always be written to.
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable | MainLoopWait::kWritable);
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kReady);
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
}

TEST_F(LoopWaitTest, TheWakeEventRaisedByAnotherThreadEndsTheWaitOnce) {
  std::thread raiser([] { MainLoopWakeEvent().Raise(); });
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kWoken);
  raiser.join();
  // Two raises before a wait end one wait.
  MainLoopWakeEvent().Raise();
  MainLoopWakeEvent().Raise();
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kWoken);
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
}

// Client sockets that other threads of the process register (a load tool's clients)
// are theirs: their bytes must not keep the main loop from sleeping.
TEST_F(LoopWaitTest, DescriptorsOfAnotherThreadDoNotEndThisThreadsWait) {
  SocketEnds ends;
  const std::size_t before = MainLoopWait::Watched();
  std::thread other([&] {
    MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
    EXPECT_EQ(MainLoopWait::Watched(), 1u);
  });
  other.join();
  EXPECT_EQ(MainLoopWait::Watched(), before);
  ends.WriteFromPeer();
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
}

TEST_F(LoopWaitTest, ADescriptorClosedWithoutForgetIsDroppedAndDoesNotSpin) {
  SocketEnds ends;
  const std::size_t before = MainLoopWait::Watched();
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
  ends.CloseWatchedWithoutForget();
  MainLoopWait::Wait(0);  // sees the closed descriptor and forgets it
  EXPECT_EQ(MainLoopWait::Watched(), before);
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);
}

// The timer deadline bounds the wait, on a driven clock.
TEST_F(LoopWaitTest, TheEarliestDeadlineBoundsTheWait) {
  struct Case {
    const char* name;
    std::uint32_t now;
    std::vector<std::uint32_t> deadlines;  // ticks
    std::uint32_t longest;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"no deadline", 1000, {}, 100, 100},
      {"deadline sooner", 1000, {1030}, 100, 30},
      {"deadline later", 1000, {1500}, 100, 100},
      {"deadline now", 1000, {1000}, 100, 0},
      {"deadline passed", 1000, {990}, 100, 0},
      {"earliest of several", 1000, {1080, 1020, 1050}, 100, 20},
      {"passed among future", 1000, {1080, 999}, 100, 0},
      {"across the wrap-around", 0xFFFFFFF0u, {0x10u}, 100, 0x20},
      {"passed before the wrap", 0x10u, {0xFFFFFFF0u}, 100, 0},
  };
  for (const Case& c : cases) {
    ManualClock clock(0, c.now);
    ScopedClock scoped(clock);
    for (std::uint32_t tick : c.deadlines) MainLoopWait::WakeBy(tick);
    EXPECT_EQ(MainLoopWait::Timeout(c.longest), c.expected) << c.name;
    MainLoopWait::Wait(0);  // uses the requests up
    EXPECT_EQ(MainLoopWait::Timeout(c.longest), c.longest) << c.name << ", after the wait";
  }
}

std::vector<std::uint32_t> g_slept;
void RecordSleep(std::uint32_t ms) {
  g_slept.push_back(ms);
}

// Under a test's sleep function the wait still sees what is ready, then hands the rest
// of its time to the function instead of blocking.
TEST_F(LoopWaitTest, ADrivenWaitLooksOnceAndSleepsThroughTheFunction) {
  ManualClock clock(0, 5000);
  ScopedClock scoped(clock);
  ScopedSleepFunction sleep(RecordSleep);
  g_slept.clear();
  MainLoopWait::WakeBy(5040);
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kTimedOut);
  EXPECT_EQ(g_slept, (std::vector<std::uint32_t>{40}));

  SocketEnds ends;
  MainLoopWait::Watch(ends.watched(), MainLoopWait::kReadable);
  ends.WriteFromPeer();
  EXPECT_EQ(MainLoopWait::Wait(kLongWait), MainLoopWait::Result::kReady);
  EXPECT_EQ(g_slept.size(), 1u);
}

}  // namespace
}  // namespace pagora
