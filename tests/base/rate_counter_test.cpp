#include "base/rate_counter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace pagora {
namespace {

class RateCounterTest : public ::testing::Test {
 protected:
  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
};

TEST_F(RateCounterTest, RateOverTheCurrentWindow) {
  RateCounter counter(10000);
  for (int i = 0; i < 10; ++i) counter.Count();
  clock_.Advance(5000);
  EXPECT_EQ(counter.Total(), 10u);
  EXPECT_DOUBLE_EQ(counter.Rate(), 2.0);
  // No time since the windows started: no rate rather than a division by zero.
  RateCounter fresh(10000);
  EXPECT_DOUBLE_EQ(fresh.Rate(), 0.0);
}

TEST_F(RateCounterTest, CurrentWindowBecomesThePreviousOne) {
  RateCounter counter(10000);
  for (int i = 0; i < 10; ++i) counter.Count();
  clock_.Advance(10000);
  counter.Count();  // closes the first window with 11 events
  clock_.Advance(5000);
  counter.Count();
  // Both windows count: 12 events since tick 1000, 15 s ago.
  EXPECT_DOUBLE_EQ(counter.Rate(), 12.0 * 1000.0 / 15000.0);
  clock_.Advance(5000);
  // At 20 s the second window closes: the first drops out, leaving 1 event over 10 s.
  EXPECT_DOUBLE_EQ(counter.Rate(), 0.1);
  EXPECT_EQ(counter.Total(), 12u);
}

TEST_F(RateCounterTest, LongSilenceRestartsBothWindows) {
  RateCounter counter(10000);
  for (int i = 0; i < 100; ++i) counter.Count();
  clock_.Advance(25000);
  EXPECT_DOUBLE_EQ(counter.Rate(), 0.0);
  clock_.Advance(1000);
  counter.Count();
  EXPECT_DOUBLE_EQ(counter.Rate(), 1.0);
  EXPECT_EQ(counter.Total(), 101u);
}

TEST_F(RateCounterTest, SurvivesTickWrapAround) {
  clock_.SetTick(0xFFFFF000u);
  RateCounter counter(10000);
  for (int i = 0; i < 8; ++i) counter.Count();
  clock_.Advance(8000);  // wraps past zero
  EXPECT_DOUBLE_EQ(counter.Rate(), 1.0);
}

TEST_F(RateCounterTest, ResetZeroesAndRestartsWindows) {
  RateCounter counter(60000);
  for (int i = 0; i < 5; ++i) counter.Count();
  clock_.Advance(3000);
  counter.Reset();
  EXPECT_EQ(counter.Total(), 0u);
  clock_.Advance(2000);
  counter.Count();
  counter.Count();
  EXPECT_DOUBLE_EQ(counter.Rate(), 1.0);
}

}  // namespace
}  // namespace pagora
