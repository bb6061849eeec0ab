#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace pagora {
namespace {

struct CivilCase {
  std::int64_t epoch_ms;
  CivilTime civil;
};

TEST(ClockTest, CivilConversionsRoundTrip) {
  const CivilCase cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0, 4}},
      {951782400000, {2000, 2, 29, 0, 0, 0, 0, 2}},     // leap day of a century leap year
      {1723052063000, {2024, 8, 7, 17, 34, 23, 0, 3}},  // a Wednesday
      {-1, {1969, 12, 31, 23, 59, 59, 999, 3}},
      {4107542399999, {2100, 2, 28, 23, 59, 59, 999, 0}},  // 2100 is not a leap year
  };
  for (const auto& c : cases) {
    const CivilTime t = CivilFromEpochMs(c.epoch_ms);
    EXPECT_EQ(t.year, c.civil.year) << c.epoch_ms;
    EXPECT_EQ(t.month, c.civil.month) << c.epoch_ms;
    EXPECT_EQ(t.day, c.civil.day) << c.epoch_ms;
    EXPECT_EQ(t.hour, c.civil.hour) << c.epoch_ms;
    EXPECT_EQ(t.minute, c.civil.minute) << c.epoch_ms;
    EXPECT_EQ(t.second, c.civil.second) << c.epoch_ms;
    EXPECT_EQ(t.millisecond, c.civil.millisecond) << c.epoch_ms;
    EXPECT_EQ(t.weekday, c.civil.weekday) << c.epoch_ms;
    EXPECT_EQ(EpochMsFromCivil(t), c.epoch_ms);
  }
}

TEST(ClockTest, ManualClockDrivesTheProcessClock) {
  ManualClock manual(EpochMsFromCivil({2024, 3, 1, 0, 30, 0, 0, 0}), 4294967000u, 120);
  {
    ScopedClock scope(manual);
    EXPECT_EQ(Clock::Now().TickCount(), 4294967000u);
    manual.Advance(796);
    EXPECT_EQ(Clock::Now().TickCount(), 500u);  // wrapped
    EXPECT_EQ(TickDiff(500u, 4294967000u), 796u);
    const CivilTime local = Clock::Now().Local();
    EXPECT_EQ(local.hour, 2);
    EXPECT_EQ(Clock::Now().Utc().hour, 0);
  }
  EXPECT_NE(&Clock::Now(), static_cast<Clock*>(&manual));
}

std::atomic<int> g_offset_reads{0};
int CountedOffset(std::int64_t) {
  return 60 * ++g_offset_reads;
}

// Working the offset out takes the C library's time-zone lock: only Refresh, on the main
// loop, may do it. A reader gets the cached value however old it is, even one never read.
TEST(ClockTest, SystemClockReadersOnlyReadTheCachedOffset) {
  g_offset_reads = 0;
  const SystemClock clock(&CountedOffset);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(clock.UtcOffsetMinutes(), 0);
  clock.Local();
  EXPECT_EQ(g_offset_reads, 0);

  clock.Refresh();
  EXPECT_EQ(g_offset_reads, 1);
  EXPECT_EQ(clock.UtcOffsetMinutes(), 60);
  EXPECT_EQ(clock.UtcOffsetMinutes(), 60);
  clock.Refresh();
  EXPECT_EQ(clock.UtcOffsetMinutes(), 120);
  EXPECT_EQ(g_offset_reads, 2);
}

}  // namespace
}  // namespace pagora
