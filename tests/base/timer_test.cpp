#include "base/timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace pagora {
namespace {

class TimerTest : public testing::Test {
 protected:
  ManualClock clock_{1700000000000, 1000};
  ScopedClock scope_{clock_};
};

TEST_F(TimerTest, PeriodsBelowTwoWaitTwoMillisecondsThenTickEveryMillisecond) {
  for (const std::uint32_t period : {0u, 1u}) {
    SCOPED_TRACE(period);
    TIMEDELAYM timer(period);
    EXPECT_EQ(timer.delay(), 2u);
    EXPECT_EQ(timer.period(), 1u);
    clock_.Advance(1);
    EXPECT_FALSE(timer.expired());
    clock_.Advance(1);
    EXPECT_TRUE(timer.expired());
    EXPECT_FALSE(timer.expired());  // same tick
    clock_.Advance(1);
    EXPECT_TRUE(timer.expired());
    clock_.Advance(1);
    EXPECT_TRUE(timer.expired());
  }
}

TEST_F(TimerTest, NextIntervalRunsFromTheCallThatSawTheExpiry) {
  TIMEDELAYM timer(1000);
  clock_.Advance(999);
  EXPECT_FALSE(timer.expired());
  clock_.Advance(301);  // 1300 ms after the start
  EXPECT_TRUE(timer.expired());
  EXPECT_EQ(timer.start(), clock_.TickCount());
  clock_.Advance(999);
  EXPECT_FALSE(timer.expired());
  clock_.Advance(1);
  EXPECT_TRUE(timer.expired());
}

TEST_F(TimerTest, ElapsedTimeSurvivesTheTickWrapAround) {
  clock_.SetTick(4294967000u);
  TIMEDELAYM timer(1000);
  clock_.SetTick(500);  // 796 ms later
  EXPECT_FALSE(timer.expired());
  clock_.SetTick(703);
  EXPECT_FALSE(timer.expired());
  clock_.SetTick(704);  // 1000 ms after the start
  EXPECT_TRUE(timer.expired());
}

TEST_F(TimerTest, StartAheadOfTheTickCountExpiresAtOnce) {
  TIMEDELAYM timer(1000);
  clock_.SetTick(clock_.TickCount() - 1000);  // start = now + delay
  EXPECT_TRUE(timer.expired());
  EXPECT_FALSE(timer.expired());
}

TEST_F(TimerTest, RestartBeginsAnewAndCloneCopiesTheState) {
  TIMEDELAYM timer(1000);
  clock_.Advance(600);
  timer.restart(501);
  EXPECT_EQ(timer.start(), clock_.TickCount());
  EXPECT_EQ(timer.delay(), 501u);
  EXPECT_EQ(timer.period(), 501u);
  timer.restart(1);
  EXPECT_EQ(timer.delay(), 2u);
  EXPECT_EQ(timer.period(), 1u);

  timer.restart(501);
  clock_.Advance(500);
  const std::unique_ptr<TIMEBASE> copy = timer.clone();
  clock_.Advance(1);
  EXPECT_TRUE(copy->expired());
  EXPECT_TRUE(timer.expired());  // the copy is independent
}

TEST_F(TimerTest, SecondsTimerWithDueTimeZeroExpiresAtItsFirstCheck) {
  TIMEDELAY timer(0, 600);
  EXPECT_TRUE(timer.expired());
  EXPECT_EQ(timer.due(), clock_.Seconds() + 600);
  clock_.Advance(599999);
  EXPECT_FALSE(timer.expired());
  clock_.Advance(1);
  EXPECT_TRUE(timer.expired());
  EXPECT_FALSE(timer.expired());

  const std::unique_ptr<TIMEBASE> copy = timer.clone();
  clock_.Advance(600000);
  EXPECT_TRUE(copy->expired());
  EXPECT_TRUE(timer.expired());
}

TEST_F(TimerTest, SecondsTimerWorksPast2038) {
  clock_.SetUtc(std::int64_t{3000000000} * 1000);
  TIMEDELAY timer(std::int64_t{3000000000} + 10, 60);
  EXPECT_FALSE(timer.expired());
  clock_.Advance(10000);
  EXPECT_TRUE(timer.expired());
  EXPECT_EQ(timer.due(), std::int64_t{3000000070});
}

}  // namespace
}  // namespace pagora
