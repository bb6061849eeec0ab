#include "teletext/multi_ttx_packet_page.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace pagora {
namespace {

TTXPacketPage Page(std::uint32_t number, char mark) {
  TTXPacketPage page;
  page.SetPageNumber(number);
  page.SetChar(1, 0, static_cast<std::uint8_t>(mark));
  return page;
}

char Mark(const TTXPacketPage& page) {
  return static_cast<char>(page.Packet(1)[0]);
}

TEST(MultiTTXPacketPageTest, AppendAndInsertShareTheGivenPages) {
  MultiTTXPacketPage set;
  const TTXPacketPage a = Page(0x150, 'a');
  const TTXPacketPage b = Page(0x150, 'b');
  const TTXPacketPage c = Page(0x150, 'c');
  set.Append(a);
  set.Append(c);
  set.Insert(1, b);
  set.Insert(99, Page(0x150, 'd'));  // clamped to the end
  ASSERT_EQ(set.Count(), 4u);
  EXPECT_EQ(Mark(set.Subpage(0)), 'a');
  EXPECT_EQ(Mark(set.Subpage(1)), 'b');
  EXPECT_EQ(Mark(set.Subpage(2)), 'c');
  EXPECT_EQ(Mark(set.Subpage(3)), 'd');
  EXPECT_TRUE(set.Subpage(1).SharesDataWith(b));

  set.Subpage(1).SetChar(1, 0, 'B');  // the set's copy is private from then on
  EXPECT_EQ(Mark(b), 'b');

  EXPECT_TRUE(set.Remove(0));
  EXPECT_FALSE(set.Remove(3));
  EXPECT_EQ(Mark(set.Subpage(0)), 'B');
  set.Clear();
  EXPECT_TRUE(set.Empty());
}

TEST(MultiTTXPacketPageTest, AssignCopiesTheSubpages) {
  MultiTTXPacketPage source;
  source.Append(Page(0x200, 'x'));
  source.Append(Page(0x200, 'y'));
  MultiTTXPacketPage target;
  target.Append(Page(0x300, 'z'));
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2u);
  EXPECT_TRUE(target.Subpage(1).SharesDataWith(source.Subpage(1)));
  target.Assign(target);  // self-assignment keeps the set
  EXPECT_EQ(target.Count(), 2u);
  EXPECT_NE(target.CreateSubpage(), nullptr);
}

TEST(MultiTTXPacketPageTest, PageNumberOfTheSet) {
  MultiTTXPacketPage set;
  EXPECT_EQ(set.PageNumber(), 0u);
  set.Append(Page(0x456, 'a'));
  set.Append(Page(0x456, 'b'));
  EXPECT_EQ(set.PageNumber(), 0x456u);
  set.Append(Page(0x457, 'c'));
  EXPECT_EQ(set.PageNumber(), 0u);
  EXPECT_TRUE(set.SetPageNumber(0x123));
  EXPECT_EQ(set.PageNumber(), 0x123u);
  EXPECT_EQ(set.Subpage(2).PageNumber(), 0x123u);
  EXPECT_FALSE(set.SetPageNumber(0x923));
}

TEST(MultiTTXPacketPageTest, NumberingCountsInDecimalDigits) {
  MultiTTXPacketPage set;
  for (int i = 0; i < 12; ++i) set.Append(Page(0x100, 'a'));
  set.NumberSubpages();
  const std::vector<std::uint16_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0x12};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(set.Subpage(i).Subcode(), expected[i]) << i;

  MultiTTXPacketPage single;
  single.Append(Page(0x100, 'a')).SetSubcode(0x33);
  single.NumberSubpages();
  EXPECT_EQ(single.Subpage(0).Subcode(), 0);

  // The tens digit stops at 7 (subcode bit 7 is never sent); the others at 9.
  const std::pair<std::uint16_t, std::uint16_t> steps[] = {
      {0x09, 0x10},   {0x19, 0x20},    {0x78, 0x79},     {0x79, 0x100},    {0x109, 0x110},
      {0x179, 0x200}, {0x979, 0x1000}, {0x1979, 0x2000}, {0x3978, 0x3979}, {0x3979, 0x0001},
  };
  for (const auto& [from, to] : steps) {
    EXPECT_EQ(MultiTTXPacketPage::NextDecimalSubcode(from), to) << std::hex << from;
  }

  // Every subcode of a long set, as a header carries it, is distinct and uses decimal
  // digits only, up to the last one the header can hold.
  MultiTTXPacketPage many;
  for (int i = 0; i < 3199; ++i) many.Append(Page(0x100, 'a'));
  many.NumberSubpages();
  std::set<std::uint16_t> seen;
  for (std::size_t i = 0; i < many.Count(); ++i) {
    const std::uint16_t subcode = many.Subpage(i).Subcode();  // read from the control bytes
    EXPECT_TRUE(seen.insert(subcode).second) << i << ": " << std::hex << subcode;
    for (int shift = 0; shift < 16; shift += 4) EXPECT_LE((subcode >> shift) & 0xF, 9) << i;
  }
  EXPECT_EQ(many.Subpage(78).Subcode(), 0x79);
  EXPECT_EQ(many.Subpage(79).Subcode(), 0x100);
  EXPECT_EQ(many.Subpage(99).Subcode(), 0x120);
  EXPECT_EQ(many.Subpage(3198).Subcode(), MultiTTXPacketPage::kLastDecimalSubcode);
}

}  // namespace
}  // namespace pagora
