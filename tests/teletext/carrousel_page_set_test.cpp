#include "teletext/carrousel_page_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"

namespace pagora {
namespace {

class CarrouselPageSetTest : public ::testing::Test {
 protected:
  // 12:00:45 local time at tick 100000.
  static constexpr std::uint32_t kStart = 100000;
  ManualClock clock_{EpochMsFromCivil({2024, 5, 6, 11, 0, 45, 0, 0}), kStart, 60};
  ScopedClock scope_{clock_};

  void SetUp() override { ResetNextMinuteBoundary(); }

  static MultiTTXTransmitPage Set(int subpages) {
    MultiTTXTransmitPage set;
    for (int i = 0; i < subpages; ++i) {
      TTXTransmitPage page;
      page.SetPageNumber(0x123);
      page.SetChar(1, 0, static_cast<std::uint8_t>('0' + i));
      set.AppendWithAttributes(page);
    }
    return set;
  }

  static std::vector<std::uint32_t> Take(CarrouselPageSet& entry, int times, std::uint32_t now,
                                         std::uint32_t step = 0) {
    std::vector<std::uint32_t> shown;
    for (int i = 0; i < times; ++i, now += step) {
      const TTXTransmitPage* page = entry.TakeSubpageToSend(now);
      EXPECT_NE(page, nullptr);
      shown.push_back(entry.CurrentSubpage());
      EXPECT_EQ(page, &entry.Subpage(entry.CurrentSubpage()));
    }
    return shown;
  }
};

TEST_F(CarrouselPageSetTest, UntimedSetShowsTheNextSubpageEachTime) {
  CarrouselPageSet entry(Set(3), kStart);
  EXPECT_FALSE(entry.Timed());
  EXPECT_FALSE(entry.HasClock());
  EXPECT_EQ(entry.DueTime(kStart + 5), kStart + 5 + CarrouselPageSet::kNeverDue);
  EXPECT_EQ(Take(entry, 4, kStart), (std::vector<std::uint32_t>{1, 2, 0, 1}));
  EXPECT_EQ(entry.SubpageStepsSinceChange(), 4);
  EXPECT_TRUE(TimeReached(kStart, entry.EarliestNextTransmission()));
}

TEST_F(CarrouselPageSetTest, MinSubpageTimeHoldsTheSubpage) {
  MultiTTXTransmitPage set = Set(3);
  set.SetDefaultMinSubpageTime(10000);
  CarrouselPageSet entry(set, kStart);
  EXPECT_FALSE(entry.Timed());  // a min time alone schedules nothing
  EXPECT_EQ(Take(entry, 10, kStart, 1000), std::vector<std::uint32_t>(10, 0));
  EXPECT_EQ(Take(entry, 1, kStart + 10000), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Take(entry, 1, kStart + 19999), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(Take(entry, 1, kStart + 20000), (std::vector<std::uint32_t>{2}));
}

TEST_F(CarrouselPageSetTest, SubpageOwnMinTimeBeatsTheDefault) {
  MultiTTXTransmitPage set = Set(2);
  set.SetDefaultMinSubpageTime(10000);
  set.Subpage(1).SetMinSubpageTime(2000);
  CarrouselPageSet entry(set, kStart);
  EXPECT_EQ(entry.EffectiveMinSubpage(), 10000);
  EXPECT_EQ(Take(entry, 1, kStart + 10000), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(entry.EffectiveMinSubpage(), 2000);
  EXPECT_EQ(Take(entry, 1, kStart + 12000), (std::vector<std::uint32_t>{0}));
}

TEST_F(CarrouselPageSetTest, TimesSurviveTheTickWrapAround) {
  MultiTTXTransmitPage set = Set(2);
  set.SetDefaultMinSubpageTime(1000);
  for (const std::uint32_t start : {0x90000000u, 0xFFFFFC00u}) {
    CarrouselPageSet entry(set, start);
    EXPECT_EQ(Take(entry, 1, start), (std::vector<std::uint32_t>{0})) << start;
    EXPECT_EQ(Take(entry, 1, start + 999), (std::vector<std::uint32_t>{0})) << start;
    EXPECT_EQ(Take(entry, 1, start + 1000), (std::vector<std::uint32_t>{1})) << start;
  }
}

TEST_F(CarrouselPageSetTest, MinTransmitTimeDelaysTheNextTransmission) {
  MultiTTXTransmitPage set = Set(1);
  set.SetMinTransmitTime(10000);
  CarrouselPageSet entry(set, kStart);
  entry.TakeSubpageToSend(kStart);
  EXPECT_FALSE(TimeReached(kStart + 9999, entry.EarliestNextTransmission()));
  EXPECT_TRUE(TimeReached(kStart + 10000, entry.EarliestNextTransmission()));
  EXPECT_FALSE(entry.Timed());
}

TEST_F(CarrouselPageSetTest, DueTimeIsTheEarliestDeadline) {
  struct Case {
    TimingMs max_transmit;
    TimingMs max_subpage;
    bool subpage_own;
    std::uint32_t due;  // after kStart
  };
  const Case cases[] = {
      {-1, -1, false, CarrouselPageSet::kNeverDue},
      {5000, -1, false, 5000},
      {-1, 3000, false, 3000},
      {-1, 3000, true, 3000},
      {5000, 3000, false, 3000},
      {2000, 3000, false, 2000},
  };
  for (const Case& c : cases) {
    MultiTTXTransmitPage set = Set(1);
    set.SetMaxTransmitTime(c.max_transmit);
    if (c.subpage_own) {
      set.Subpage(0).SetMaxSubpageTime(c.max_subpage);
    } else {
      set.SetDefaultMaxSubpageTime(c.max_subpage);
    }
    CarrouselPageSet entry(set, kStart);
    EXPECT_EQ(entry.Timed(), c.max_transmit != -1 || c.max_subpage != -1) << c.max_transmit;
    EXPECT_EQ(entry.DueTime(kStart), kStart + c.due) << c.max_transmit << " " << c.max_subpage;
  }
}

TEST_F(CarrouselPageSetTest, PageWithAClockIsDueAtTheMinuteBoundary) {
  MultiTTXTransmitPage set = Set(2);
  TTXTransmitPage& clock_page = set.Subpage(1);
  clock_page.SetChar(3, 0, 0x9B);
  clock_page.SetText(3, 1, "+00");
  clock_page.AddOddParity();
  clock_page.SetClockMode(1);      // normalised to 2: it has a placeholder
  set.Subpage(0).SetClockMode(5);  // normalised to 1: no placeholder

  CarrouselPageSet entry(set, kStart);
  EXPECT_EQ(entry.Subpage(1).ClockMode(), TTXTransmitPage::kClockWithPlaceholder);
  EXPECT_EQ(entry.Subpage(0).ClockMode(), TTXTransmitPage::kClockNoPlaceholder);
  EXPECT_TRUE(entry.Timed());
  EXPECT_TRUE(entry.HasClock());
  // 12:00:45 at tick 100000: the minute ends 15 s later.
  EXPECT_EQ(NextMinuteBoundary(), kStart + 15000);
  EXPECT_EQ(entry.MinuteDeadline(), kStart + 15000);
  EXPECT_EQ(entry.DueTime(kStart), kStart + 15000);

  // Still 12:00: the boundary stays.
  clock_.Advance(10000);
  entry.Refresh(kStart + 10000);
  EXPECT_EQ(NextMinuteBoundary(), kStart + 15000);
  // 12:01:02, first refresh of the new minute: boundary and deadline move on.
  clock_.Advance(7000);
  entry.TakeSubpageToSend(kStart + 17000);
  EXPECT_EQ(NextMinuteBoundary(), kStart + 17000 + 60000);
  EXPECT_EQ(entry.MinuteDeadline(), kStart + 17000 + 60000);
}

TEST_F(CarrouselPageSetTest, ClockModeWithoutPlaceholderIsNotTimed) {
  MultiTTXTransmitPage set = Set(1);
  set.Subpage(0).SetClockMode(2);
  CarrouselPageSet entry(set, kStart);
  EXPECT_EQ(entry.Subpage(0).ClockMode(), TTXTransmitPage::kClockNoPlaceholder);
  EXPECT_FALSE(entry.Timed());
  EXPECT_FALSE(entry.HasClock());
}

TEST_F(CarrouselPageSetTest, ReplacingKeepsThePositionWherePossible) {
  CarrouselPageSet entry(Set(5), kStart);
  Take(entry, 4, kStart);
  ASSERT_EQ(entry.CurrentSubpage(), 4u);
  entry.CountTransmission();
  EXPECT_EQ(entry.TransmissionsSinceChange(), 1);

  entry.ReplaceContent(Set(6), kStart);
  EXPECT_EQ(entry.CurrentSubpage(), 4u);
  EXPECT_EQ(entry.TransmissionsSinceChange(), 0);
  EXPECT_EQ(entry.SubpageStepsSinceChange(), 0);

  MultiTTXTransmitPage two = Set(2);
  two.SetMaxTransmitTime(1000);
  entry.ReplaceContent(two, kStart);
  EXPECT_EQ(entry.Count(), 2u);
  EXPECT_EQ(entry.CurrentSubpage(), 1u);
  EXPECT_TRUE(entry.Timed());  // classified again
  EXPECT_EQ(entry.MaxTransmitDeadline(), kStart + 1000);

  entry.ReplaceContent(MultiTTXTransmitPage(), kStart);
  EXPECT_EQ(entry.CurrentSubpage(), 0u);
  EXPECT_EQ(entry.TakeSubpageToSend(kStart), nullptr);
}

TEST_F(CarrouselPageSetTest, FullCopyKeepsTheState) {
  MultiTTXTransmitPage set = Set(3);
  set.SetMaxTransmitTime(4000);
  CarrouselPageSet entry(set, kStart);
  Take(entry, 2, kStart);
  entry.CountTransmission();
  const CarrouselPageSet copy(entry);
  EXPECT_EQ(copy.CurrentSubpage(), 2u);
  EXPECT_EQ(copy.TransmissionsSinceChange(), 1);
  EXPECT_EQ(copy.SubpageStepsSinceChange(), 2);
  EXPECT_EQ(copy.MaxTransmitDeadline(), entry.MaxTransmitDeadline());
  EXPECT_TRUE(copy.Timed());
  EXPECT_EQ(copy.MaxTransmitTime(), 4000);
  EXPECT_TRUE(copy.Subpage(1).SharesDataWith(entry.Subpage(1)));
}

TEST_F(CarrouselPageSetTest, CountersAndPosition) {
  CarrouselPageSet entry(Set(3), kStart);
  entry.SetCurrentSubpage(2);
  EXPECT_EQ(entry.CurrentSubpage(), 2u);
  entry.SetCurrentSubpage(3);
  EXPECT_EQ(entry.CurrentSubpage(), 0u);
  entry.SetTransmissionsSinceChange(-1);
  entry.CountTransmission();
  EXPECT_EQ(entry.TransmissionsSinceChange(), -1);
  entry.SetSubpageStepsSinceChange(-1);
  entry.TakeSubpageToSend(kStart);
  EXPECT_EQ(entry.SubpageStepsSinceChange(), -1);
  entry.SetTransmissionsSinceChange(0x7FFFFFFF);
  entry.CountTransmission();
  EXPECT_EQ(entry.TransmissionsSinceChange(), 0x7FFFFFFF);
}

}  // namespace
}  // namespace pagora
