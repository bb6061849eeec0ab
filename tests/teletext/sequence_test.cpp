#include "teletext/sequence.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

using I = Sequence::Interval;

struct ParseCase {
  const char* text;
  int radix;
  Sequence expected;
};

TEST(SequenceTest, Parse) {
  const ParseCase cases[] = {
      {"7-22,320-335", 10, {I{7, 22}, I{320, 335}}},
      {"7 - 9, 12", 10, {I{7, 9}, I{12, 12}}},
      {"7-9;12", 10, {I{7, 9}}},    // stops at a character that is not ","
      {"7-9,x,12", 10, {I{7, 9}}},  // stops at an item that is not a number
      {"7-,9", 10, {}},             // an interval without its end is not an item
      {"", 10, {}},
      {"23", 10, {I{23, 23}}},
      {"22-7", 10, {I{22, 7}}},  // read as written; WellFormed() rejects it
      {"4294967296", 10, {}},    // above 32 bits
      {"100-8FE", 16, {I{0x100, 0x8FE}}},
      {"1ff,200-2fe", 16, {I{0x1FF, 0x1FF}, I{0x200, 0x2FE}}},
      {"100-8FE", 10, {I{100, 8}}},  // decimal stops at the F
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(Sequence::Parse(c.text, c.radix), c.expected) << c.text;
  }
}

TEST(SequenceTest, PrintRoundTrip) {
  EXPECT_EQ((Sequence{I{7, 22}, I{320, 335}}).Print(), "7-22,320-335");
  EXPECT_EQ((Sequence{I{23, 23}, I{1, 2}}).Print(), "23,1-2");
  EXPECT_EQ((Sequence{I{0x100, 0x8FE}, I{0x1FF, 0x1FF}}).Print(16), "100-8FE,1FF");
  EXPECT_EQ(Sequence{}.Print(), "");
  for (const char* text : {"7-22,320-335", "6,8-9,318"}) {
    EXPECT_EQ(Sequence::Parse(text).Print(), text);
  }
}

struct NormaliseCase {
  Sequence input;
  Sequence expected;
};

TEST(SequenceTest, Normalise) {
  const NormaliseCase cases[] = {
      {{I{20, 22}, I{7, 10}}, {I{7, 10}, I{20, 22}}},
      {{I{5, 7}, I{7, 9}}, {I{5, 9}}},
      {{I{1, 10}, I{3, 5}}, {I{1, 10}}},
      {{I{1, 3}, I{4, 6}}, {I{1, 6}}},
      {{I{30, 40}, I{1, 2}, I{10, 12}, I{3, 9}}, {I{1, 12}, I{30, 40}}},
      {{I{0xFFFFFFF0u, 0xFFFFFFFFu}, I{0, 1}}, {I{0, 1}, I{0xFFFFFFF0u, 0xFFFFFFFFu}}},
      {{I{9, 5}}, {I{5, 9}}},
      {{}, {}},
  };
  for (const NormaliseCase& c : cases) {
    EXPECT_EQ(c.input.Normalised(), c.expected) << c.input.Print();
  }
}

TEST(SequenceTest, WellFormedAndOverlaps) {
  EXPECT_TRUE(Sequence::Parse("7-22,320-335").WellFormed());
  EXPECT_FALSE(Sequence::Parse("22-7").WellFormed());

  EXPECT_FALSE(Sequence::Parse("1-3,4-6").OverlapsItself());  // touching is no overlap
  EXPECT_TRUE(Sequence::Parse("1-3,3-6").OverlapsItself());
  EXPECT_TRUE(Sequence::Parse("1-10,20,5").OverlapsItself());

  const Sequence page_lines = Sequence::Parse("7-22,320-335");
  EXPECT_TRUE(page_lines.Overlaps(Sequence::Parse("20")));
  EXPECT_TRUE(page_lines.Overlaps(Sequence::Parse("335-336")));
  EXPECT_FALSE(page_lines.Overlaps(Sequence::Parse("23,318-319")));
  EXPECT_FALSE(page_lines.Overlaps(Sequence{}));

  EXPECT_TRUE(page_lines.Contains(7));
  EXPECT_TRUE(page_lines.Contains(335));
  EXPECT_FALSE(page_lines.Contains(23));
}

TEST(SequenceTest, CountAndAppend) {
  Sequence lines = Sequence::Parse("7-22,320-335");
  EXPECT_EQ(lines.Count(), 32u);
  lines.Append(Sequence::Parse("23,22"));
  EXPECT_EQ(lines.Print(), "7-22,320-335,23,22");
  EXPECT_EQ(lines.Normalised().Print(), "7-23,320-335");
  EXPECT_EQ((Sequence{I{0, 0xFFFFFFFFu}}).Count(), 0x100000000ull);
}

}  // namespace
}  // namespace pagora
