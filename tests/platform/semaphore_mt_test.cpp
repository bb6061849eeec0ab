#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pagora {
namespace {

TEST(SemaphoreTest, CountsOutOfRangeMakeAnInvalidSemaphore) {
  const struct {
    std::int32_t initial;
    std::int32_t maximum;
    bool valid;
  } cases[] = {{1, 1, true},  {0, 1, true},   {3, 5, true},
               {2, 1, false}, {-1, 1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
    Semaphore semaphore(c.initial, c.maximum);
    EXPECT_EQ(semaphore.valid(), c.valid);
    if (!c.valid) {
      EXPECT_FALSE(semaphore.wait(0));
      EXPECT_FALSE(semaphore.release(1));
    }
  }
}

TEST(SemaphoreTest, TryTakesAndReleaseKeepsToTheMaximum) {
  Semaphore semaphore(2, 3);
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(1));  // a short real time-out
  EXPECT_TRUE(semaphore.release(1));
  EXPECT_FALSE(semaphore.release(3));  // 1 + 3 > 3: refused, nothing added
  EXPECT_FALSE(semaphore.release(0));
  EXPECT_FALSE(semaphore.release(-1));
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_TRUE(semaphore.release(3));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(SemaphoreTest, ReleaseWakesWaitersOnOtherThreads) {
  Semaphore semaphore(0, 2);
  Semaphore waiting(0, 2);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    waiting.release(1);
    if (semaphore.wait(kWaitForever)) ++woken;
  };
  std::thread first(waiter);
  std::thread second(waiter);
  ASSERT_TRUE(waiting.wait(10000));
  ASSERT_TRUE(waiting.wait(10000));
  EXPECT_TRUE(semaphore.release(2));  // one release of two counts wakes both
  first.join();
  second.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_FALSE(semaphore.wait(0));
}

TEST(SemaphoreTest, TimedWaitTakesACountReleasedMeanwhile) {
  Semaphore semaphore(0, 1);
  std::thread releaser([&] { semaphore.release(1); });
  EXPECT_TRUE(semaphore.wait(10000));
  releaser.join();
}

}  // namespace
}  // namespace pagora
