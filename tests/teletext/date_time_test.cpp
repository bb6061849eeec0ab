#include "teletext/date_time.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace pagora {
namespace {

TEST(DateTimeTest, FieldsArePackedFromTheTopBit) {
  const DateTime t(2024, 8, 7, 17, 34, 23);
  // 2024 = 00011111101000 | 1000 | 00111 | 10001 | 100010 | 010111
  const std::uint64_t packed = std::uint64_t{2024} << 26 | std::uint64_t{8} << 22 |
                               std::uint64_t{7} << 17 | std::uint64_t{17} << 12 |
                               std::uint64_t{34} << 6 | 23;
  const std::array<std::uint8_t, 5> expected = {
      static_cast<std::uint8_t>(packed >> 32), static_cast<std::uint8_t>(packed >> 24),
      static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
      static_cast<std::uint8_t>(packed)};
  EXPECT_EQ(t.Bytes(), expected);
  EXPECT_EQ(t.Year(), 2024);
  EXPECT_EQ(t.Month(), 8);
  EXPECT_EQ(t.Day(), 7);
  EXPECT_EQ(t.Hour(), 17);
  EXPECT_EQ(t.Minute(), 34);
  EXPECT_EQ(t.Second(), 23);
  EXPECT_EQ(t.Weekday(), 3);  // Wednesday

  const DateTime unset;
  EXPECT_FALSE(unset.IsSet());
  EXPECT_TRUE(t.IsSet());
  EXPECT_EQ(unset.Bytes(), (std::array<std::uint8_t, 5>{}));
  // Out-of-range values are cut to their field, never spill into the next.
  const DateTime wide(16384 + 5, 16 + 2, 0, 0, 64 + 1, 0);
  EXPECT_EQ(wide.Year(), 5);
  EXPECT_EQ(wide.Month(), 2);
  EXPECT_EQ(wide.Minute(), 1);
  EXPECT_EQ(wide.Hour(), 0);
}

TEST(DateTimeTest, Weekdays) {
  struct Case {
    DateTime t;
    int weekday;
  };
  const Case cases[] = {{{1970, 1, 1, 0, 0, 0}, 4},
                        {{2000, 2, 29, 0, 0, 0}, 2},
                        {{2024, 3, 10, 0, 0, 0}, 0},
                        {{2023, 12, 31, 23, 59, 59}, 0},
                        {{2100, 3, 1, 0, 0, 0}, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.t.Weekday(), c.weekday) << c.t.Year();
}

TEST(DateTimeTest, AddingMinutesCarriesIntoTheDate) {
  struct Case {
    DateTime start;
    int minutes;
    DateTime expected;
  };
  const Case cases[] = {
      {{2024, 8, 7, 17, 34, 23}, 30, {2024, 8, 7, 18, 4, 23}},
      {{2023, 12, 31, 23, 45, 10}, 30, {2024, 1, 1, 0, 15, 10}},
      {{2024, 2, 28, 23, 0, 0}, 120, {2024, 2, 29, 1, 0, 0}},  // leap year
      {{2023, 2, 28, 23, 0, 0}, 120, {2023, 3, 1, 1, 0, 0}},
      {{2024, 3, 1, 0, 10, 0}, -20, {2024, 2, 29, 23, 50, 0}},
      {{2024, 1, 1, 0, 0, 0}, -1, {2023, 12, 31, 23, 59, 0}},
      {{2024, 4, 30, 12, 0, 0}, 24 * 60, {2024, 5, 1, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    DateTime t = c.start;
    t.AddMinutes(c.minutes);
    EXPECT_EQ(t, c.expected) << c.start.Year() << "-" << c.start.Month() << "-" << c.start.Day()
                             << " + " << c.minutes;
  }
  DateTime unset;
  unset.AddMinutes(90);
  EXPECT_FALSE(unset.IsSet());
  DateTime bad(2023, 2, 30, 0, 0, 0);
  bad.AddMinutes(1);
  EXPECT_EQ(bad, DateTime(2023, 2, 30, 0, 0, 0));
}

TEST(DateTimeTest, NowComesFromTheClock) {
  ManualClock clock(EpochMsFromCivil({2024, 12, 31, 23, 30, 5, 0, 0}), 0, 60);
  ScopedClock scope(clock);
  EXPECT_EQ(DateTime::UtcNow(), DateTime(2024, 12, 31, 23, 30, 5));
  EXPECT_EQ(DateTime::LocalNow(), DateTime(2025, 1, 1, 0, 30, 5));
}

}  // namespace
}  // namespace pagora
