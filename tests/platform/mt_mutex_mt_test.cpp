#include "platform/mt_mutex.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <thread>

namespace pagora {
namespace {

// The result of waiting for the mutex on a thread of its own, without waiting.
std::uint32_t TryOnOtherThread(MTMutex& mutex, std::uint32_t milliseconds = 0) {
  std::uint32_t result = 0;
  std::thread other([&] {
    result = mutex.wait(0, milliseconds);
    if (result == kMTSuccess || result == kMTAbandoned) mutex.unlock();
  });
  other.join();
  return result;
}

TEST(MTMutexTest, ResultCodesWithoutAndWithAHandle) {
  MTMutex mutex;
  EXPECT_FALSE(mutex.valid());
  EXPECT_EQ(mutex.lock(), kMTNoHandle);
  EXPECT_EQ(mutex.wait(0, 0), kMTNoHandle);
  EXPECT_EQ(mutex.unlock(), kMTNoHandle);
  EXPECT_EQ(mutex.close(), kMTNoHandle);

  EXPECT_EQ(mutex.create(), kMTSuccess);
  EXPECT_TRUE(mutex.valid());
  EXPECT_EQ(mutex.create(), kMTHeldOrNotFound);  // a second create on one object
  EXPECT_EQ(mutex.close(), kMTSuccess);
  EXPECT_FALSE(mutex.valid());
  EXPECT_EQ(mutex.close(), kMTNoHandle);
  EXPECT_EQ(mutex.create(), kMTSuccess);  // created anew after close
}

// The VBI manager's mutex is taken by the real-time generator thread and by the main
// thread: a holder must run at the priority of the thread waiting for it.
TEST(MTMutexTest, InheritsThePriorityOfItsWaiters) {
  MTMutex unnamed;
  MTMutex named;
  EXPECT_FALSE(unnamed.priorityInheritance());
  ASSERT_EQ(unnamed.create(), kMTSuccess);
  ASSERT_EQ(named.create("pagora-priority"), kMTSuccess);
  EXPECT_TRUE(unnamed.priorityInheritance());
  EXPECT_TRUE(named.priorityInheritance());
  ASSERT_EQ(unnamed.lock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(unnamed), kMTTimeout);
  EXPECT_EQ(unnamed.unlock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(unnamed, 50), kMTSuccess);
}

TEST(MTMutexTest, NamedCreateOnlyAndOpenOnly) {
  MTMutex first;
  MTMutex second;
  MTMutex third;
  EXPECT_EQ(first.create("pagora-test", kMTOpenOnly), kMTHeldOrNotFound);
  EXPECT_FALSE(first.valid());
  EXPECT_EQ(first.create("pagora-test", kMTCreateOnly), kMTSuccess);
  EXPECT_EQ(second.create("pagora-test", kMTCreateOnly), kMTNameExists);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(second.create("pagora-test", kMTOpenOnly), kMTSuccess);
  EXPECT_EQ(third.create("pagora-test"), kMTSuccess);  // opens the one that exists
  EXPECT_EQ(third.create("other"), kMTHeldOrNotFound);

  // One mutex behind the three objects.
  ASSERT_EQ(first.lock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(second), kMTTimeout);
  EXPECT_EQ(first.unlock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(third), kMTSuccess);

  // The name lives while any object holds it.
  first.close();
  second.close();
  MTMutex fourth;
  EXPECT_EQ(fourth.create("pagora-test", kMTCreateOnly), kMTNameExists);
  third.close();
  EXPECT_EQ(fourth.create("pagora-test", kMTOpenOnly), kMTHeldOrNotFound);
  EXPECT_EQ(fourth.create("pagora-test", kMTCreateOnly), kMTSuccess);
}

TEST(MTMutexTest, RecursiveOwnershipAndUnlockByOthers) {
  MTMutex mutex;
  ASSERT_EQ(mutex.create(), kMTSuccess);
  ASSERT_EQ(mutex.lock(), kMTSuccess);
  ASSERT_EQ(mutex.lock(), kMTSuccess);  // the owner takes it again

  std::uint32_t foreign_unlock = 0;
  std::thread other([&] { foreign_unlock = mutex.unlock(); });
  other.join();
  EXPECT_EQ(foreign_unlock, kMTSystemError + EPERM);

  EXPECT_EQ(mutex.unlock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(mutex), kMTTimeout);  // still held once
  EXPECT_EQ(TryOnOtherThread(mutex, 20), kMTTimeout);
  EXPECT_EQ(mutex.unlock(), kMTSuccess);
  EXPECT_EQ(mutex.unlock(), kMTSystemError + EPERM);  // not held any more
  EXPECT_EQ(TryOnOtherThread(mutex), kMTSuccess);
}

TEST(MTMutexTest, InitialOwnerHoldsANewMutex) {
  MTMutex unnamed;
  ASSERT_EQ(unnamed.create("", kMTInitialOwner), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(unnamed), kMTTimeout);
  EXPECT_EQ(unnamed.unlock(), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(unnamed), kMTSuccess);

  MTMutex named;
  ASSERT_EQ(named.create("pagora-owned", kMTInitialOwner), kMTSuccess);
  std::uint32_t opened = 0;
  std::uint32_t tried = 0;
  std::thread other([&] {
    MTMutex mine;
    opened = mine.create("pagora-owned", kMTInitialOwner);  // does not apply: it exists
    tried = mine.wait(0, 0);
  });
  other.join();
  EXPECT_EQ(opened, kMTSuccess);
  EXPECT_EQ(tried, kMTTimeout);
  EXPECT_EQ(named.unlock(), kMTSuccess);
}

TEST(MTMutexTest, AnOwnerThatEndsWithoutUnlockingAbandonsTheMutex) {
  MTMutex mutex;
  ASSERT_EQ(mutex.create(), kMTSuccess);
  std::uint32_t locked = 1;
  std::thread owner([&] { locked = mutex.lock(); });
  owner.join();
  ASSERT_EQ(locked, kMTSuccess);
  EXPECT_EQ(mutex.lock(), kMTAbandoned);  // and the caller owns it now
  EXPECT_EQ(TryOnOtherThread(mutex), kMTTimeout);
  EXPECT_EQ(mutex.unlock(), kMTSuccess);
  EXPECT_EQ(mutex.lock(), kMTSuccess);
  EXPECT_EQ(mutex.unlock(), kMTSuccess);
}

TEST(MTMutexTest, ClosingWhileHoldingLetsGo) {
  MTMutex named;
  ASSERT_EQ(named.create("pagora-closed"), kMTSuccess);
  ASSERT_EQ(named.lock(), kMTSuccess);
  ASSERT_EQ(named.lock(), kMTSuccess);
  EXPECT_EQ(named.close(), kMTSuccess);
  MTMutex again;
  ASSERT_EQ(again.create("pagora-closed", kMTCreateOnly), kMTSuccess);
  EXPECT_EQ(TryOnOtherThread(again), kMTSuccess);
}

TEST(MTMutexTest, KeepsTwoThreadsApart) {
  MTMutex mutex;
  ASSERT_EQ(mutex.create(), kMTSuccess);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      mutex.lock();
      ++counter;
      mutex.unlock();
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace pagora
