#include "platform/thread.h"

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/wait.h"

namespace pagora {
namespace {

using test_support::WaitUntil;

// What a test body does, with the events a test waits for. It lives outside the
// thread object, so the body never needs the object once it has been told to go.
struct BodyEvents {
  Semaphore started{0, 1000};
  Semaphore gate{0, 1};  // released by the test to let a stubborn body end
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  std::atomic<std::size_t> stack_size{0};
  std::atomic<int> policy{-1};
};

enum class Body {
  kPollsStop,    // returns when asked to stop
  kIgnoresStop,  // returns only when the gate is opened
  kReturnsAtOnce,
};

class ProbeThread : public Thread {
 public:
  ProbeThread(Body body, BodyEvents& events) : body_(body), events_(events) {}
  // Derived threads stop their thread before their own part is gone.
  ~ProbeThread() override { stop(kWaitForever); }

 protected:
  void run() override {
    BodyEvents& events = events_;
    const Body body = body_;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      std::size_t size = 0;
      pthread_attr_getstacksize(&attributes, &size);
      events.stack_size = size;
      pthread_attr_destroy(&attributes);
    }
    int policy = -1;
    sched_param parameters{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameters) == 0) events.policy = policy;
    ++events.runs;
    events.started.release(1);
    switch (body) {
      case Body::kPollsStop:
        while (!stopRequested()) events.gate.wait(1);
        break;
      case Body::kIgnoresStop:
        events.gate.wait(kWaitForever);
        break;
      case Body::kReturnsAtOnce:
        break;
    }
    events.finished = true;
  }

 private:
  const Body body_;
  BodyEvents& events_;
};

TEST(ThreadTest, StopOfAThreadNeverStartedSucceedsAtOnce) {
  BodyEvents events;
  ProbeThread thread(Body::kPollsStop, events);
  EXPECT_FALSE(thread.running());
  EXPECT_TRUE(thread.stop(0));
  EXPECT_FALSE(thread.suspend());  // no POSIX equivalent
  EXPECT_FALSE(thread.resume());
  EXPECT_EQ(events.runs.load(), 0);
}

TEST(ThreadTest, StartRunsTheBodyUntilStopAndAStoppedThreadStaysStopped) {
  BodyEvents events;
  ProbeThread thread(Body::kPollsStop, events);
  ASSERT_TRUE(thread.start(30000));
  EXPECT_TRUE(thread.running());  // at once, not only once the body has begun
  ASSERT_TRUE(events.started.wait(10000));
  EXPECT_FALSE(thread.start(30000));  // a second start while it runs
  EXPECT_FALSE(thread.stopRequested());
  EXPECT_TRUE(thread.stop(10000));
  EXPECT_TRUE(events.finished.load());
  EXPECT_FALSE(thread.running());
  EXPECT_FALSE(thread.stopRequested());
  EXPECT_TRUE(thread.stop(0));
  // The run semaphore stays with the stopper: the object is not started again.
  EXPECT_FALSE(thread.start(30000));
  EXPECT_EQ(events.runs.load(), 1);
}

TEST(ThreadTest, SmallStacksAreRaisedToASafeSize) {
  BodyEvents events;
  ProbeThread thread(Body::kReturnsAtOnce, events);
  ASSERT_TRUE(thread.start(30000));
  ASSERT_TRUE(events.started.wait(10000));
  EXPECT_GE(events.stack_size.load(), std::size_t{1} << 20);
}

TEST(ThreadTest, StopTimesOutWhileTheBodyIgnoresIt) {
  BodyEvents events;
  ProbeThread thread(Body::kIgnoresStop, events);
  ASSERT_TRUE(thread.start(0));
  ASSERT_TRUE(events.started.wait(10000));
  EXPECT_FALSE(thread.stop(20));
  EXPECT_TRUE(thread.running());
  EXPECT_TRUE(thread.stopRequested());
  events.gate.release(1);
  EXPECT_TRUE(thread.stop(10000));
  EXPECT_FALSE(thread.running());
  EXPECT_TRUE(events.finished.load());
}

TEST(ThreadTest, ABodyThatReturnedByItselfCanBeStartedAgain) {
  BodyEvents events;
  ProbeThread thread(Body::kReturnsAtOnce, events);
  ASSERT_TRUE(thread.start(0));
  ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
  ASSERT_TRUE(WaitUntil([&] { return thread.start(0); }));  // once the hand-over is done
  ASSERT_TRUE(WaitUntil([&] { return !thread.running(); }));
  EXPECT_EQ(events.runs.load(), 2);
  EXPECT_TRUE(thread.stop(0));
}

TEST(ThreadTest, StartAndStopFailAtOnceWhileAnotherStopIsInProgress) {
  BodyEvents events;
  ProbeThread thread(Body::kIgnoresStop, events);
  ASSERT_TRUE(thread.start(0));
  ASSERT_TRUE(events.started.wait(10000));
  std::atomic<bool> first_stop{false};
  std::thread stopper([&] { first_stop = thread.stop(kWaitForever); });
  // The stopper holds the state lock once the stop request is set.
  ASSERT_TRUE(WaitUntil([&] { return thread.stopRequested(); }));
  EXPECT_FALSE(thread.stop(0));
  EXPECT_FALSE(thread.start(0));
  events.gate.release(1);
  stopper.join();
  EXPECT_TRUE(first_stop.load());
  EXPECT_EQ(events.runs.load(), 1);
}

TEST(ThreadTest, HighestPriorityThreadRunsWhetherOrNotRealTimeIsPermitted) {
  BodyEvents events;
  ProbeThread thread(Body::kPollsStop, events);
  ASSERT_TRUE(thread.start(30000, ThreadPriority::kHighest));
  ASSERT_TRUE(events.started.wait(10000));
  EXPECT_TRUE(thread.stop(10000));
  EXPECT_TRUE(events.finished.load());
}

// Runs in a child process that may not use real-time scheduling: no RLIMIT_RTPRIO and,
// for root, no CAP_SYS_NICE. Exits 0 when the thread ran at normal priority.
void StartWithoutRealTimeRights() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_RTPRIO, &none);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) == 0) {
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, data);
  }
  BodyEvents events;
  {
    ProbeThread thread(Body::kPollsStop, events);
    if (!thread.start(30000, ThreadPriority::kHighest)) std::exit(2);
    if (!events.started.wait(10000)) std::exit(3);
    if (!thread.stop(10000)) std::exit(4);
  }
  std::exit(events.policy.load() == SCHED_OTHER ? 0 : 5);
}

TEST(ThreadDeathTest, RefusedRealTimeSchedulingWarnsAndRunsAtNormalPriority) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartWithoutRealTimeRights(), testing::ExitedWithCode(0),
              "real-time scheduling refused");
}

// A derived class that, wrongly, leaves its body running when it is destroyed: the
// base destructor must neither abandon the body on a destroyed object nor return
// before the body has.
class ForgetfulThread : public Thread {
 public:
  explicit ForgetfulThread(BodyEvents& events) : events_(events) {}

 protected:
  void run() override {
    BodyEvents& events = events_;
    events.started.release(1);
    while (!stopRequested()) events.gate.wait(1);
    events.finished = true;
  }

 private:
  BodyEvents& events_;
};

TEST(ThreadTest, DestructionStopsAndWaitsForABodyStillRunning) {
  BodyEvents events;
  auto thread = std::make_unique<ForgetfulThread>(events);
  ASSERT_TRUE(thread->start(0));
  ASSERT_TRUE(events.started.wait(10000));
  testing::internal::CaptureStderr();
  thread.reset();
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(events.finished.load());
  EXPECT_NE(warning.find("still running"), std::string::npos) << warning;
}

}  // namespace
}  // namespace pagora
