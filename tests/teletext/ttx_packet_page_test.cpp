#include "teletext/ttx_packet_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

PacketData Filled(std::uint8_t byte) {
  PacketData p{};
  p.fill(byte);
  return p;
}

// An extension packet with its designation code coded in the first byte.
PacketData Extension(int code, std::uint8_t fill) {
  PacketData p = Filled(fill);
  p[0] = Hamming84Nibble(static_cast<unsigned>(code));
  return p;
}

std::string RowText(const TTXPacketPage& page, int row, int column, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) {
    s.push_back(static_cast<char>(page.Packet(row)[static_cast<std::size_t>(column + i)] & 0x7F));
  }
  return s;
}

TEST(TTXPacketPageTest, NewPageIsEmpty) {
  const TTXPacketPage page;
  EXPECT_EQ(page.Magazine(), 1);
  EXPECT_EQ(page.PageNumber(), 0x100u);
  EXPECT_EQ(page.Subcode(), 0);
  EXPECT_EQ(page.ControlBits(), 0);
  EXPECT_EQ(page.Parity(), ParityState::kSevenBit);
  EXPECT_EQ(page.PresentPacketCount(), 0);
  EXPECT_EQ(page.Control(), ControlBlock());
  for (int row = 0; row <= 28; ++row) EXPECT_FALSE(page.IsPacketPresent(row));
}

TEST(TTXPacketPageTest, AddressingFields) {
  TTXPacketPage page;
  ASSERT_TRUE(page.SetPageNumber(0x8A5));
  EXPECT_EQ(page.Magazine(), 8);
  EXPECT_EQ(page.PageNumber(), 0x8A5u);
  EXPECT_FALSE(page.SetPageNumber(0x0A5));
  EXPECT_FALSE(page.SetPageNumber(0x9A5));
  EXPECT_EQ(page.PageNumber(), 0x8A5u);

  page.SetControlBits(0x07);  // C4, C5, C6
  page.SetSubcode(0x0012);
  EXPECT_EQ(page.ControlBits(), 0x07);
  EXPECT_EQ(page.Subcode(), 0x0012);
  page.SetBit(ControlBit::kUpdateIndicator, true);
  page.SetBit(ControlBit::kNewsflash, false);
  EXPECT_EQ(page.ControlBits(), 0x15);
  EXPECT_TRUE(page.Bit(ControlBit::kUpdateIndicator));
  page.SetNationalOption(4);
  EXPECT_EQ(page.NationalOption(), 4);
  EXPECT_EQ(page.ControlBits(), 0x15);
}

TEST(TTXPacketPageTest, ReadingAnAbsentPacketGivesBlanksWithoutChangingThePage) {
  TTXPacketPage page;
  page.SetChar(3, 0, 'x');
  const TTXPacketPage other = page;
  const auto bytes = page.Packet(5);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kBlankPacket.begin()));
  const auto ext = page.Packet(26, 4);
  EXPECT_TRUE(std::equal(ext.begin(), ext.end(), kBlankPacket.begin()));
  EXPECT_FALSE(page.IsPacketPresent(5));
  EXPECT_FALSE(page.IsPacketPresent(26, 4));
  EXPECT_TRUE(page.SharesDataWith(other));
}

TEST(TTXPacketPageTest, SetCharOnAbsentRowFillsBlanks) {
  TTXPacketPage page;
  ASSERT_TRUE(page.SetChar(7, 39, 'Z'));
  ASSERT_TRUE(page.SetText(8, 36, "ABCDEFG"));  // cut at column 39
  EXPECT_TRUE(page.IsPacketPresent(7));
  EXPECT_EQ(RowText(page, 7, 0, 40), std::string(39, ' ') + "Z");
  EXPECT_EQ(RowText(page, 8, 32, 8), "    ABCD");
  EXPECT_FALSE(page.SetChar(26, 0, 'x'));
  EXPECT_FALSE(page.SetChar(1, 40, 'x'));
  EXPECT_FALSE(page.SetText(1, -1, "x"));
}

TEST(TTXPacketPageTest, ExtensionPacketsByDesignationCode) {
  TTXPacketPage page;
  EXPECT_TRUE(page.SetPacket(26, Extension(3, 0x41)));
  EXPECT_TRUE(page.SetPacket(28, Extension(15, 0x42)));
  EXPECT_TRUE(page.IsPacketPresent(26, 3));
  EXPECT_FALSE(page.IsPacketPresent(26, 0));
  EXPECT_TRUE(page.IsPacketPresent(28, 15));
  EXPECT_EQ(page.Packet(28, 15)[1], 0x42);
  EXPECT_EQ(page.PresenceSet().count(), 2u);
  EXPECT_TRUE(page.PresenceSet().test(26 + 2 * 16 + 15));

  PacketData broken = Extension(3, 0x43);
  broken[0] ^= 0x03;  // undecodable designation code
  EXPECT_FALSE(page.SetPacket(26, broken));
  EXPECT_EQ(page.Packet(26, 3)[1], 0x41);
  EXPECT_FALSE(page.SetPacket(29, Extension(0, 0x20)));
  EXPECT_FALSE(page.SetPacket(-1, Extension(0, 0x20)));

  page.DeletePacket(26, 3);
  EXPECT_FALSE(page.IsPacketPresent(26, 3));
  EXPECT_EQ(page.PresentPacketCount(), 1);
  page.DeletePacket(5);  // absent: nothing happens
  EXPECT_EQ(page.PresentPacketCount(), 1);
}

TEST(TTXPacketPageTest, ModifyingASharedPageLeavesTheOtherUnchanged) {
  TTXPacketPage base;
  base.SetPageNumber(0x234);
  base.SetText(1, 0, "original");
  base.SetPacket(27, Extension(0, Hamming84Nibble(0)));
  base.SetParity(ParityState::kOddParity);

  const std::vector<std::pair<const char*, std::function<void(TTXPacketPage&)>>> changes = {
      {"SetPageNumber", [](TTXPacketPage& p) { p.SetPageNumber(0x456); }},
      {"SetSubcode", [](TTXPacketPage& p) { p.SetSubcode(5); }},
      {"SetBit", [](TTXPacketPage& p) { p.SetBit(ControlBit::kErasePage, true); }},
      {"SetNationalOption", [](TTXPacketPage& p) { p.SetNationalOption(3); }},
      {"SetChar", [](TTXPacketPage& p) { p.SetChar(1, 0, 'O'); }},
      {"SetText", [](TTXPacketPage& p) { p.SetText(2, 0, "new row"); }},
      {"SetPacket", [](TTXPacketPage& p) { p.SetPacket(1, Filled('q')); }},
      {"SetExtension", [](TTXPacketPage& p) { p.SetPacket(27, Extension(0, 0x02)); }},
      {"DeleteRow", [](TTXPacketPage& p) { p.DeletePacket(1); }},
      {"DeleteExtension", [](TTXPacketPage& p) { p.DeletePacket(27, 0); }},
      {"StripParity", [](TTXPacketPage& p) { p.StripParity(); }},
      {"AddOddParity", [](TTXPacketPage& p) { p.AddOddParity(); }},
      {"SetLink",
       [](TTXPacketPage& p) {
         p.SetLink(2, {0x1AB, 3});
       }},
      {"Clear", [](TTXPacketPage& p) { p.Clear(); }},
  };
  for (const auto& [name, change] : changes) {
    TTXPacketPage reference = base;
    TTXPacketPage copy = base;
    TTXPacketPage untouched = base;
    reference.SetChar(0, 0, 'r');  // a private deep copy to compare with
    reference.SetChar(0, 0, base.Packet(0)[0]);
    reference.DeletePacket(0);
    ASSERT_TRUE(reference.ContentEquals(base));
    EXPECT_EQ(base.UseCount(), 3u) << name;

    change(copy);
    EXPECT_FALSE(copy.SharesDataWith(base)) << name;
    EXPECT_FALSE(copy.ContentEquals(base)) << name;
    EXPECT_TRUE(untouched.SharesDataWith(base)) << name;
    EXPECT_TRUE(base.ContentEquals(reference)) << name;
    EXPECT_EQ(base.UseCount(), 2u) << name;
  }
}

TEST(TTXPacketPageTest, PrivatePageIsChangedInPlace) {
  TTXPacketPage page;
  page.SetText(1, 0, "abc");
  const TTXPacketPage snapshot = page;
  page.SetText(1, 0, "def");  // unshares once
  const std::uint32_t before = page.UseCount();
  page.SetText(1, 0, "ghi");
  EXPECT_EQ(page.UseCount(), before);
  EXPECT_EQ(RowText(snapshot, 1, 0, 3), "abc");
  EXPECT_EQ(RowText(page, 1, 0, 3), "ghi");

  page.Clear();
  EXPECT_EQ(page.PresentPacketCount(), 0);
  EXPECT_EQ(page.PageNumber(), 0x100u);
  EXPECT_EQ(RowText(snapshot, 1, 0, 3), "abc");
}

TEST(TTXPacketPageTest, VisibleContent) {
  struct Case {
    std::uint8_t byte;
    bool visible;
  };
  const Case cases[] = {{0x20, false}, {0xA0, false}, {0x07, false}, {0x1B, true},
                        {0x1D, true},  {0x1C, false}, {0x21, true},  {0xC1, true},
                        {0x7F, true},  {0x00, false}, {0x9D, true}};
  for (const Case& c : cases) {
    TTXPacketPage page;
    page.SetChar(4, 10, c.byte);
    EXPECT_EQ(page.RowHasVisibleContent(4), c.visible) << int{c.byte};
  }
  const TTXPacketPage empty;
  EXPECT_FALSE(empty.RowHasVisibleContent(4));
}

TEST(TTXPacketPageTest, ParityOverAllRows) {
  TTXPacketPage page;
  page.SetText(0, 0, "A");
  page.SetText(25, 0, "A A");
  page.AddOddParity();
  EXPECT_EQ(page.Parity(), ParityState::kOddParity);
  EXPECT_EQ(page.Packet(0)[0], 0xC1);
  EXPECT_EQ(page.Packet(25)[0], 0xC1);
  EXPECT_EQ(page.Packet(25)[1], 0x20);  // a blank has odd parity already
  EXPECT_EQ(page.Packet(25)[2], 0xC1);
  page.StripParity();
  EXPECT_EQ(page.Parity(), ParityState::kSevenBit);
  EXPECT_EQ(page.Packet(0)[0], 'A');
  EXPECT_EQ(page.Packet(25)[1], ' ');
}

// --- Packet iterators -------------------------------------------------------------------

struct Step {
  int row;
  int code;
  bool operator==(const Step&) const = default;
};

std::vector<Step> Walk(const TTXPacketPage& page, bool page_row_adaptive, bool switch_on) {
  PagePacketIterator it;
  it.SetRowAdaptive(switch_on);
  it.Reset(page, page_row_adaptive);
  std::vector<Step> steps{{it.Row(), it.DesignationCode()}};
  while (it.Next()) steps.push_back({it.Row(), it.DesignationCode()});
  EXPECT_TRUE(it.AtEnd());
  EXPECT_FALSE(it.Next());
  return steps;
}

TEST(PagePacketIteratorTest, OrderWithoutRowAdaptiveMode) {
  // Extension packets held by the page, and the order they go out in after the header;
  // rows 1 to 24 follow, then row 25 when present.
  struct Case {
    const char* name;
    std::vector<Step> extensions;
    std::vector<Step> expected;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"links and enhancement data",
       {{26, 2}, {27, 0}, {28, 1}, {26, 0}},
       {{27, 0}, {28, 1}, {26, 0}, {26, 2}}},
      {"level 2.5 and 3.5 packets",
       {{27, 5}, {28, 4}, {27, 4}, {28, 15}, {28, 0}, {26, 15}, {27, 1}, {28, 2}},
       {{27, 1}, {27, 4}, {27, 5}, {28, 0}, {28, 2}, {28, 4}, {28, 15}, {26, 15}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTXPacketPage page;
    page.SetText(0, 0, "header");
    page.SetText(3, 0, "row 3");
    page.SetText(25, 0, "row 25");
    for (const Step& e : c.extensions) ASSERT_TRUE(page.SetPacket(e.row, Extension(e.code, 0x15)));
    std::vector<Step> expected = {{0, 0}};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    for (int row = 1; row <= 24; ++row) expected.push_back({row, 0});
    expected.push_back({25, 0});
    EXPECT_EQ(Walk(page, false, false), expected);
    // The switch alone, or the page attribute alone, changes nothing.
    EXPECT_EQ(Walk(page, true, false), expected);
    EXPECT_EQ(Walk(page, false, true), expected);
  }
}

TEST(PagePacketIteratorTest, AbsentRowsAreSentAsBlanksAndAbsentX260IsNot) {
  TTXPacketPage page;
  page.SetText(2, 0, "only row");
  PagePacketIterator it;
  it.Reset(page, false);
  EXPECT_EQ(it.Position(), 0);
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Row(), 1);
  EXPECT_TRUE(std::equal(it.Bytes().begin(), it.Bytes().end(), kBlankPacket.begin()));
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.Row(), 2);
  EXPECT_EQ(it.Bytes()[0], 'o');
  int rows = 2;
  while (it.Next()) ++rows;
  EXPECT_EQ(rows, 24);  // row 25 absent: skipped
  EXPECT_FALSE(page.IsPacketPresent(26, 0));
  EXPECT_FALSE(page.IsPacketPresent(1));
}

TEST(PagePacketIteratorTest, RowAdaptiveModeSkipsEveryAbsentPacket) {
  TTXPacketPage page;
  for (int row = 0; row <= 4; ++row) page.SetText(row, 0, "text");
  const std::vector<Step> expected = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
  EXPECT_EQ(Walk(page, true, true), expected);

  const TTXPacketPage empty;
  EXPECT_EQ(Walk(empty, true, true), (std::vector<Step>{{0, 0}}));
}

TEST(PagePacketIteratorTest, WalkDoesNotUnshareThePage) {
  TTXPacketPage page;
  page.SetText(5, 0, "x");
  const TTXPacketPage carousel_copy = page;
  PagePacketIterator it;
  it.Reset(page, false);
  int count = 1;
  while (it.Next()) {
    (void)it.Bytes();
    ++count;
  }
  EXPECT_EQ(count, 1 + 24);  // header, rows 1-24
  EXPECT_TRUE(page.SharesDataWith(carousel_copy));
  EXPECT_EQ(page.UseCount(), 2u);
}

TEST(PagePacketIteratorTest, WithoutAPageItIsAtTheEnd) {
  PagePacketIterator it;
  EXPECT_TRUE(it.AtEnd());
  EXPECT_FALSE(it.Next());
  EXPECT_EQ(it.Row(), -1);
}

TEST(SeqPacketIteratorTest, WalksPresentPacketsBothWays) {
  TTXPacketPage page;
  page.SetText(25, 0, "r25");
  page.SetText(0, 0, "r0");
  page.SetText(12, 0, "r12");
  page.SetPacket(28, Extension(3, 0x20));
  page.SetPacket(26, Extension(15, 0x20));
  page.SetPacket(27, Extension(0, 0x20));
  const std::vector<Step> expected = {{0, 0}, {12, 0}, {25, 0}, {26, 15}, {27, 0}, {28, 3}};

  SeqPacketIterator it(page);
  std::vector<Step> forwards;
  while (it.Next()) forwards.push_back({it.Row(), it.DesignationCode()});
  EXPECT_EQ(forwards, expected);
  EXPECT_FALSE(it.Valid());

  std::vector<Step> backwards;
  for (bool ok = it.Last(); ok; ok = it.Prev())
    backwards.push_back({it.Row(), it.DesignationCode()});
  EXPECT_EQ(backwards, std::vector<Step>(expected.rbegin(), expected.rend()));

  ASSERT_TRUE(it.First());
  EXPECT_EQ(it.Bytes()[1], '0');
  EXPECT_FALSE(it.IsLast());
  ASSERT_TRUE(it.Last());
  EXPECT_TRUE(it.IsLast());
  EXPECT_TRUE(it.Prev());
  EXPECT_EQ(it.Row(), 27);

  const TTXPacketPage empty;
  SeqPacketIterator none(empty);
  EXPECT_FALSE(none.Next());
  EXPECT_FALSE(none.First());
  EXPECT_FALSE(none.Last());
}

// --- X/27/0 links ----------------------------------------------------------------------

// Links 0..5 point to magazines 3, 4, 5, 6, 7 and 0 (read as 8).
TTXPacketPage PageWithLinks(int magazine, bool link_control) {
  TTXPacketPage page;
  page.SetPageNumber(static_cast<std::uint32_t>(magazine) << 8 | 0x23);
  for (int i = 0; i < kPageLinkCount; ++i) {
    page.SetLink(i, {static_cast<std::uint32_t>(((i + 3) % 8) << 8 | (0x10 + i)),
                     static_cast<std::uint16_t>(0x3F7F - i)});
  }
  PacketData x27{};
  std::copy(page.Packet(27, 0).begin(), page.Packet(27, 0).end(), x27.begin());
  x27[37] = Hamming84Nibble(link_control ? 8 : 0);
  page.SetPacket(27, x27);
  return page;
}

TEST(X270Test, LinksAndFlag) {
  const TTXPacketPage page = PageWithLinks(3, true);
  EXPECT_TRUE(page.HasX270());
  EXPECT_TRUE(page.LinkControlFlag());
  EXPECT_EQ(Hamming84Decode(page.Packet(27, 0)[0]), 0);
  PageLink link;
  ASSERT_TRUE(page.GetLink(0, link));
  EXPECT_EQ(link, (PageLink{0x310, 0x3F7F}));
  ASSERT_TRUE(page.GetLink(5, link));
  EXPECT_EQ(link, (PageLink{0x815, 0x3F7A}));
  EXPECT_FALSE(page.GetLink(6, link));
  EXPECT_FALSE(page.GetLink(-1, link));
  TTXPacketPage other;
  EXPECT_FALSE(other.SetLink(6, link));
  EXPECT_FALSE(PageWithLinks(3, false).LinkControlFlag());
  EXPECT_FALSE(TTXPacketPage().HasX270());

  // An X/27 packet with another designation code is not X/27/0.
  TTXPacketPage x274;
  x274.SetPacket(27, Extension(4, 0x15));
  EXPECT_FALSE(x274.HasX270());
  EXPECT_FALSE(x274.GetLink(0, link));
}

TEST(X270Test, RelativeMagazineConversionIsItsOwnInverse) {
  for (int magazine = 1; magazine <= 8; ++magazine) {
    TTXPacketPage page = PageWithLinks(magazine, true);
    const TTXPacketPage delivered = page;
    page.ConvertRelativeMagazines();
    for (int i = 0; i < kPageLinkCount; ++i) {
      PageLink before, after;
      ASSERT_TRUE(delivered.GetLink(i, before));
      ASSERT_TRUE(page.GetLink(i, after));
      const std::uint32_t expected_mag =
          ((before.page >> 8) & 7u) ^ (static_cast<unsigned>(magazine) & 7u);
      EXPECT_EQ(after.page & 0xFFu, before.page & 0xFFu);
      EXPECT_EQ(after.subcode, before.subcode);
      EXPECT_EQ((after.page >> 8) & 7u, expected_mag) << magazine << " link " << i;
    }
    page.ConvertRelativeMagazines();
    EXPECT_TRUE(page.ContentEquals(delivered)) << magazine;
  }
}

TEST(X270Test, ConversionNeedsTheFlagAndLeavesBrokenLinks) {
  TTXPacketPage page = PageWithLinks(5, false);
  const TTXPacketPage before = page;
  page.ConvertRelativeMagazines();
  EXPECT_TRUE(page.SharesDataWith(before));

  page = PageWithLinks(5, true);
  PacketData x27{};
  std::copy(page.Packet(27, 0).begin(), page.Packet(27, 0).end(), x27.begin());
  x27[1 + 6 * 2] ^= 0x03;  // link 2 undecodable
  page.SetPacket(27, x27);
  page.ConvertRelativeMagazines();
  EXPECT_EQ(page.Packet(27, 0)[13], x27[13]);
  PageLink link;
  EXPECT_FALSE(page.GetLink(2, link));
  ASSERT_TRUE(page.GetLink(0, link));
  EXPECT_EQ(link.page, 0x610u);  // magazine 3 xor 5
}

// --- Time placeholders ------------------------------------------------------------------

class PlaceholderTest : public ::testing::Test {
 protected:
  // 13:15:40 UTC; the local offset must not matter.
  ManualClock clock_{EpochMsFromCivil({2024, 3, 10, 13, 15, 40, 0, 0}), 0, 120};
  ScopedClock scope_{clock_};

  static TTXPacketPage Page(int column, std::string_view placeholder) {
    TTXPacketPage page;
    page.SetText(10, 0, "Time:");
    page.SetChar(10, column, 0x9B);
    page.SetText(10, column + 1, placeholder);
    page.AddOddParity();
    return page;
  }
};

TEST_F(PlaceholderTest, FilledFromUtc) {
  struct Case {
    std::string_view placeholder;
    std::string_view text;
  };
  const Case cases[] = {
      {"W02", "14:15"}, {"E02", "12:15"}, {"+00", "13:15"}, {"-01", "12:45"},
      {"+24", "01:15"},  // past midnight
      {"E24", "01:15"}, {"X02", "??:??"}, {"W25", "??:??"}, {"W2A", "??:??"},
  };
  for (const Case& c : cases) {
    TTXPacketPage page = Page(20, c.placeholder);
    ASSERT_TRUE(page.HasTimePlaceholder()) << c.placeholder;
    page.FillTimePlaceholders();
    EXPECT_EQ(RowText(page, 10, 20, 5), c.text) << c.placeholder;
    EXPECT_EQ(RowText(page, 10, 0, 5), "Time:");
    for (int col = 20; col < 25; ++col)
      EXPECT_TRUE(HasOddParity(page.Packet(10)[static_cast<std::size_t>(col)]));
    EXPECT_FALSE(page.HasTimePlaceholder());
  }
}

TEST_F(PlaceholderTest, OnlyColumnsUpTo35AreFilled) {
  TTXPacketPage last = Page(35, "W02");
  last.FillTimePlaceholders();
  EXPECT_EQ(RowText(last, 10, 35, 5), "14:15");

  TTXPacketPage late = Page(37, "W0");
  const TTXPacketPage before = late;
  late.FillTimePlaceholders();
  EXPECT_TRUE(late.ContentEquals(before));
  EXPECT_TRUE(late.SharesDataWith(before));  // nothing to fill: stays shared
}

TEST_F(PlaceholderTest, PlaceholderNeedsOddParityStateAndAPresentTextRow) {
  TTXPacketPage page = Page(3, "W02");
  page.StripParity();
  EXPECT_FALSE(page.HasTimePlaceholder());  // 0x9B became 0x1B
  TTXPacketPage header;
  header.SetChar(0, 3, 0x9B);
  header.SetChar(25, 3, 0x9B);
  header.AddOddParity();
  EXPECT_FALSE(header.HasTimePlaceholder());  // rows 0 and 25 do not count
}

TEST_F(PlaceholderTest, FillingAPageSharedWithTheCarouselCopiesIt) {
  const TTXPacketPage carousel = Page(20, "W02");
  TTXPacketPage in_progress = carousel;
  in_progress.FillTimePlaceholders();
  EXPECT_EQ(RowText(in_progress, 10, 20, 5), "14:15");
  EXPECT_TRUE(carousel.HasTimePlaceholder());
}

}  // namespace
}  // namespace pagora
