// FieldPassTimes: which bucket a pass time falls in.
#include "teletext/field_pass_times.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(FieldPassTimesTest, ATimeCountsInTheFirstBucketItDoesNotExceed) {
  struct Case {
    std::uint64_t microseconds;
    std::size_t bucket;
  };
  const Case cases[] = {
      {0, 0},     {50, 0},    {51, 1},    {100, 1},    {101, 2},
      {20000, 8}, {20001, 9}, {40000, 9}, {40001, 10}, {1'000'000, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microseconds);
    FieldPassTimes times;
    times.Record(c.microseconds);
    const FieldPassTimes::Snapshot s = times.Read();
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.sum_us, c.microseconds);
    for (std::size_t i = 0; i < FieldPassTimes::kBuckets; ++i) {
      EXPECT_EQ(s.counts[i], i == c.bucket ? 1u : 0u) << i;
    }
  }
}

}  // namespace
}  // namespace pagora
