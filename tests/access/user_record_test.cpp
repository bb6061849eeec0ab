#include "access/user_record.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace pagora {
namespace {

using Interval = Sequence::Interval;

TEST(UserRecordTest, ParsesPageRangeTexts) {
  struct Case {
    const char* text;
    Sequence expected;
  };
  const Case cases[] = {
      {"310-319,330,340-34f", {{0x310, 0x319}, {0x330, 0x330}, {0x340, 0x34F}}},
      {"100-8FE", {{0x100, 0x8FE}}},
      // Blanks before a number are skipped, also after "-".
      {"310-319, 330,  340-34F", {{0x310, 0x319}, {0x330, 0x330}, {0x340, 0x34F}}},
      {"  100-1ff", {{0x100, 0x1FF}}},
      {"100- 1ff", {{0x100, 0x1FF}}},
      // A blank before "-" or "," ends the reading.
      {"310 -319,330,340-34f", {{0x310, 0x310}}},
      {"310-319 ,330", {{0x310, 0x319}}},
      // Any other unfit character ends it too; what was read stays.
      {"100-1ff;200", {{0x100, 0x1FF}}},
      {"100,x,200", {{0x100, 0x100}}},
      {"100,200-", {{0x100, 0x100}}},
      {"100-x", {}},
      {"", {}},
      {"zzz", {}},
      // Kept as read: order, repeats, overlaps and backward ranges.
      {"200,100-150,120-130,100-150",
       {{0x200, 0x200}, {0x100, 0x150}, {0x120, 0x130}, {0x100, 0x150}}},
      {"300-200", {{0x300, 0x200}}},
      {"0100-08Fe", {{0x100, 0x8FE}}},
      {"FFFFFFFFF", {{0xFFFFFFFF, 0xFFFFFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UserRecord::ParsePageRanges(c.text), c.expected);
  }
}

TEST(UserRecordTest, PrintsLowercaseWithoutLeadingZeros) {
  EXPECT_EQ(UserRecord::PrintPageRanges(UserRecord::ParsePageRanges("100-8FE")), "100-8fe");
  EXPECT_EQ(UserRecord::PrintPageRanges(UserRecord::ParsePageRanges("0310-0319, 0330,340-34F")),
            "310-319,330,340-34f");
  EXPECT_EQ(UserRecord::PrintPageRanges({{0, 0}, {0xABC, 0xABC}, {0x300, 0x200}}), "0,abc,300-200");
  EXPECT_EQ(UserRecord::PrintPageRanges({}), "");
}

TEST(UserRecordTest, FlagsAndFixedIdentity) {
  UserRecord user("Editor");
  EXPECT_FALSE(user.MayReadConfiguration());
  user.SetFlag(UserRecord::kMayReadConfiguration, true);
  EXPECT_TRUE(user.MayReadConfiguration());
  EXPECT_FALSE(user.MayWriteConfiguration());
  EXPECT_EQ(user.flags, 2);
  user.SetFlag(UserRecord::kMayWriteConfiguration, true);
  user.SetFlag(UserRecord::kMayReadConfiguration, false);
  EXPECT_EQ(user.flags, 1);
  // Connections hold the address of a record: it can be neither copied nor moved.
  static_assert(!std::is_copy_constructible_v<UserRecord>);
  static_assert(!std::is_move_constructible_v<UserRecord>);
}

}  // namespace
}  // namespace pagora
