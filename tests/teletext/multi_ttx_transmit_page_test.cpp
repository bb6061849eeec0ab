#include "teletext/multi_ttx_transmit_page.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

MultiTTXTransmitPage TimedSet() {
  MultiTTXTransmitPage set;
  for (int i = 0; i < 3; ++i) {
    TTXTransmitPage page;
    page.SetPageNumber(0x321);
    page.SetChar(1, 0, static_cast<std::uint8_t>('a' + i));
    page.SetMinSubpageTime(100 * (i + 1));
    page.SetClockMode(1);
    set.AppendWithAttributes(page);
  }
  set.SetMinTransmitTime(1);
  set.SetMaxTransmitTime(2);
  set.SetDefaultMinSubpageTime(3);
  set.SetDefaultMaxSubpageTime(4);
  return set;
}

void ExpectNoSetTimings(const MultiTTXTransmitPage& set) {
  EXPECT_EQ(set.MinTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(set.MaxTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(set.DefaultMinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(set.DefaultMaxSubpageTime(), kTimingNotSpecified);
}

TEST(MultiTTXTransmitPageTest, CopyWithTimingKeepsEverything) {
  const MultiTTXTransmitPage source = TimedSet();
  MultiTTXTransmitPage copy;
  copy.CopyWithTiming(source);
  ASSERT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.Subpage(2).MinSubpageTime(), 300);
  EXPECT_EQ(copy.Subpage(0).ClockMode(), 1);
  EXPECT_TRUE(copy.Subpage(1).SharesDataWith(source.Subpage(1)));
  EXPECT_EQ(copy.MinTransmitTime(), 1);
  EXPECT_EQ(copy.MaxTransmitTime(), 2);
  EXPECT_EQ(copy.DefaultMinSubpageTime(), 3);
  EXPECT_EQ(copy.DefaultMaxSubpageTime(), 4);

  const MultiTTXTransmitPage constructed(source);
  EXPECT_EQ(constructed.Count(), 3u);
  EXPECT_EQ(constructed.DefaultMaxSubpageTime(), 4);
  MultiTTXTransmitPage assigned = TimedSet();
  assigned = constructed;
  EXPECT_EQ(assigned.Count(), 3u);
}

TEST(MultiTTXTransmitPageTest, AssignTakesPagesWithoutTiming) {
  const MultiTTXTransmitPage source = TimedSet();
  MultiTTXTransmitPage target = TimedSet();
  target.Assign(source);
  ASSERT_EQ(target.Count(), 3u);
  ExpectNoSetTimings(target);
  EXPECT_EQ(target.Subpage(0).MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(target.Subpage(0).ClockMode(), 0);
  EXPECT_TRUE(target.Subpage(0).SharesDataWith(source.Subpage(0)));
}

TEST(MultiTTXTransmitPageTest, SubpagesAreTransmitPages) {
  MultiTTXTransmitPage set = TimedSet();
  MultiTTXPacketPage& base = set;
  TTXTransmitPage page;
  page.SetMaxSubpageTime(9);
  base.Append(page);  // through the base: a transmit page with default attributes
  base.Insert(0, page);
  ASSERT_EQ(set.Count(), 5u);
  EXPECT_EQ(set.Subpage(0).MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(set.Subpage(4).MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(set.InsertWithAttributes(1, page).MaxSubpageTime(), 9);
  EXPECT_EQ(set.Subpage(1).MaxSubpageTime(), 9);
  EXPECT_NE(dynamic_cast<TTXTransmitPage*>(base.CreateSubpage().get()), nullptr);

  base.Clear();
  EXPECT_TRUE(set.Empty());
  ExpectNoSetTimings(set);
}

TEST(MultiTTXTransmitPageTest, CopyOntoItselfDoublesOnce) {
  MultiTTXTransmitPage set = TimedSet();
  set.CopyWithTiming(set);
  EXPECT_EQ(set.Count(), 6u);
  EXPECT_EQ(set.Subpage(5).MinSubpageTime(), 300);
}

}  // namespace
}  // namespace pagora
