#include "repository/tti_page_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pagefile/io_page_set_object.h"
#include "pagefile/page_test_util.h"
#include "teletext/hamming.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

// A row's bytes without parity, as text.
std::string RowText(const TTXPacketPage& page, int row) {
  std::string text;
  for (const std::uint8_t byte : page.Packet(row)) text += static_cast<char>(byte & 0x7F);
  return text;
}

std::string Padded(std::string text) {
  text.resize(40, ' ');
  return text;
}

// A page as an editor writes it: two subpages of 1A0, colours as ESC codes and as
// bytes with bit 7 set, fastext links.
constexpr std::string_view kCarousel =
    "DE,Weather\r\n"
    "DS,inserter\r\n"
    "SP,C:\\pages\\1a0.tti\r\n"
    "CT,8,T\r\n"
    "PN,1a001\r\n"
    "SC,0001\r\n"
    "PS,8000\r\n"
    "OL,0,XXXXXXXXheader text\r\n"
    "OL,1,\x1b"
    "A\x1b"
    "]\x1bGWeather\r\n"
    "OL,2,\x83yellow\r\n"
    "OL,24,\x1b"
    "ARed\x1b"
    "BGreen\r\n"
    "FL,100,2a0,1a1,8ff,8ff,100\r\n"
    "PN,1a002\r\n"
    "SC,0002\r\n"
    "PS,c001\r\n"
    "OL,1,second\r\n";

TEST(TTIPageFormatTest, ReadsAnEditorsCarousel) {
  const TTIReadResult read = ReadTTIPages(kCarousel);
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
  ASSERT_EQ(read.sets.size(), 1u);
  const MultiTTXTransmitPage& set = *read.sets[0];
  EXPECT_EQ(set.PageNumber(), 0x1A0u);
  ASSERT_EQ(set.Count(), 2u);
  EXPECT_EQ(set.DefaultMinSubpageTime(), 8000);

  const TTXTransmitPage& first = set.Subpage(0);
  EXPECT_EQ(first.Subcode(), 1u);
  EXPECT_EQ(first.ControlBits(), 0u);
  // The header is generated on air: row 0 keeps the description, not OL,0's text.
  EXPECT_EQ(RowText(first, 0), Padded(std::string(8, ' ') + "Weather"));
  EXPECT_EQ(RowText(first, 1), Padded("\x01\x1d\x07Weather"));
  EXPECT_EQ(RowText(first, 2), Padded("\x03yellow"));
  EXPECT_EQ(RowText(first, 24), Padded("\x01Red\x02Green"));
  EXPECT_FALSE(first.IsPacketPresent(3));
  // Rows carry odd parity, as pages in the carousel do.
  EXPECT_EQ(first.Parity(), ParityState::kOddParity);
  EXPECT_EQ(first.Packet(1)[3], OddParity('W'));

  // Links: on air relative to the page's magazine, with the link control flag.
  EXPECT_TRUE(first.LinkControlFlag());
  PageLink link;
  ASSERT_TRUE(first.GetLink(1, link));
  EXPECT_EQ(link.page, 0x3A0u);  // magazine 2 XOR 1
  EXPECT_EQ(link.subcode, 0x3F7Fu);
  TTXPacketPage absolute(first);
  absolute.ConvertRelativeMagazines();
  const std::uint32_t expected[] = {0x100, 0x2A0, 0x1A1, 0x8FF, 0x8FF, 0x100};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(absolute.GetLink(i, link));
    EXPECT_EQ(link.page, expected[i]) << i;
  }

  const TTXTransmitPage& second = set.Subpage(1);
  EXPECT_EQ(second.Subcode(), 2u);
  EXPECT_TRUE(second.Bit(ControlBit::kErasePage));
  EXPECT_TRUE(second.Bit(ControlBit::kNewsflash));
  EXPECT_FALSE(second.HasX270());
}

TEST(TTIPageFormatTest, PageStatusBits) {
  struct Case {
    const char* status;
    std::uint8_t control_bits;  // bit 0 C4 ... bit 7 C11
    std::uint8_t national_option;
  };
  const Case cases[] = {
      {"8000", 0x00, 0}, {"c000", 0x01, 0}, {"8001", 0x02, 0}, {"8002", 0x04, 0}, {"8004", 0x08, 0},
      {"8008", 0x10, 0}, {"8010", 0x20, 0}, {"8020", 0x40, 0}, {"8040", 0x80, 0}, {"8080", 0x00, 1},
      {"8100", 0x00, 2}, {"8200", 0x00, 4}, {"C3FF", 0xFF, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const TTIReadResult read = ReadTTIPages(std::string("PN,10000\nPS,") + c.status + "\nOL,1,x\n");
    ASSERT_TRUE(read.ok);
    const TTXTransmitPage& page = read.sets[0]->Subpage(0);
    EXPECT_EQ(page.ControlBits(), c.control_bits);
    EXPECT_EQ(page.NationalOption(), c.national_option);
    // And back.
    const std::string text = WriteTTIPage(*read.sets[0]).text;
    const TTIReadResult again = ReadTTIPages(text);
    EXPECT_EQ(again.sets[0]->Subpage(0).ControlBits(), c.control_bits);
    EXPECT_EQ(again.sets[0]->Subpage(0).NationalOption(), c.national_option);
  }
}

TEST(TTIPageFormatTest, RowText) {
  struct Case {
    const char* name;
    std::string line;
    std::string row;
  };
  const Case cases[] = {
      {"ESC codes",
       "OL,5,\x1b"
       "D\x1b"
       "Mbig",
       Padded("\x04\x0d"
              "big")},
      {"lowercase after ESC",
       "OL,5,\x1b"
       "a!",
       Padded("\x01!")},
      {"bit 7 set", "OL,5,\x92\x7f\xff", Padded("\x12\x7f\x7f")},
      {"commas are text", "OL,5,a,b,c", Padded("a,b,c")},
      {"too long", "OL,5," + std::string(45, 'z'), std::string(40, 'z')},
      {"ESC at the end", "OL,5,ab\x1b", Padded("ab")},
      {"empty", "OL,5,", Padded("")},
      {"LF only", "OL,5,lf", Padded("lf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTIReadResult read = ReadTTIPages("PN,10000\r\n" + c.line + "\n");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(RowText(read.sets[0]->Subpage(0), 5), c.row);
  }
}

TEST(TTIPageFormatTest, PagesSubpagesAndCycleTimes) {
  const TTIReadResult read = ReadTTIPages(
      "CT,5,T\nPN,20001\nOL,1,a\n"
      "PN,30000\nCT,20,T\nOL,1,b\n"  // a CT after PN is the current subpage's
      "PN,20002\nOL,1,c\n"
      "PN,20012\nCT,2,C\nOL,1,d\n");
  ASSERT_TRUE(read.ok);
  ASSERT_EQ(read.sets.size(), 2u);
  const MultiTTXTransmitPage& two = *read.sets[0];
  const MultiTTXTransmitPage& three = *read.sets[1];
  EXPECT_EQ(two.PageNumber(), 0x200u);
  EXPECT_EQ(three.PageNumber(), 0x300u);
  ASSERT_EQ(two.Count(), 3u);
  // Without SC lines the subpage number gives the subcode in decimal digits.
  EXPECT_EQ(two.Subpage(0).Subcode(), 0x01u);
  EXPECT_EQ(two.Subpage(2).Subcode(), 0x12u);
  // Cycles differ within 200: they stay with the subpages.
  EXPECT_EQ(two.DefaultMinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(two.Subpage(0).MinSubpageTime(), 5000);
  EXPECT_EQ(two.Subpage(1).MinSubpageTime(), 20000);
  EXPECT_EQ(two.Subpage(2).MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(three.DefaultMinSubpageTime(), 20000);
  ASSERT_EQ(read.warnings.size(), 1u);  // magazine cycles
  EXPECT_EQ(read.warnings[0].rfind("line 10:", 0), 0u) << read.warnings[0];
}

TEST(TTIPageFormatTest, SetsStopAtTheSubpagesAPageFileCanHold) {
  std::string text;
  for (std::size_t i = 0; i <= kMaxPageSetSubpages; ++i) text += "PN,10000\nOL,1,x\n";
  text += "PN,20000\n";
  const TTIReadResult read = ReadTTIPages(text);
  EXPECT_FALSE(read.ok);
  ASSERT_EQ(read.sets.size(), 2u);
  EXPECT_EQ(read.sets[0]->Count(), kMaxPageSetSubpages);
  EXPECT_EQ(read.sets[1]->Count(), 1u);
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_EQ(read.warnings[0].rfind("line " + std::to_string(2 * kMaxPageSetSubpages + 1) + ":", 0),
            0u)
      << read.warnings[0];
}

// The bound on the whole carousel: subpages of all sets together, one warning, and
// nothing after it (a huge file cannot make the reader hold more than the bound).
TEST(TTIPageFormatTest, ReadingStopsAtTheBoundOnAllSubpages) {
  const std::string text =
      "PN,10000\nOL,1,a\nPN,10001\nOL,1,b\nPN,20000\nOL,1,c\n"
      "PN,20001\nOL,1,d\nPN,30000\nOL,1,e\nPN,10002\n";
  struct Case {
    std::size_t bound;
    std::vector<std::size_t> counts;  // subpages per set read
    bool ok;
  };
  const Case cases[] = {
      {6, {3, 2, 1}, true},
      {5, {2, 2, 1}, false},
      {3, {2, 1}, false},
      {0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    const TTIReadResult read = ReadTTIPages(text, c.bound);
    EXPECT_EQ(read.ok, c.ok);
    std::vector<std::size_t> counts;
    for (const auto& set : read.sets) counts.push_back(set->Count());
    EXPECT_EQ(counts, c.counts);
    const auto beyond =
        std::count_if(read.warnings.begin(), read.warnings.end(),
                      [](const auto& w) { return w.find("subpages in all") != std::string::npos; });
    EXPECT_EQ(beyond, c.ok ? 0 : 1);
  }
  EXPECT_EQ(ReadTTIPages(text).sets.size(), 3u);  // the default bound is far above
}

TEST(TTIPageFormatTest, BrokenLines) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    std::size_t sets;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"no PN", "DE,nothing\nOL,1,text\n", false, 0, 2},
      {"empty", "", false, 0, 1},
      {"page 1FF", "PN,1ff00\nOL,1,x\nPN,10000\nOL,1,y\n", false, 1, 1},
      {"not hex", "PN,1zz00\nOL,1,x\n", false, 0, 2},
      {"magazine 9", "PN,90000\n", false, 0, 2},
      {"extension rows", "PN,10000\nOL,26,x\nOL,27,x\nOL,30,x\n", true, 1, 3},
      {"bad numbers", "PN,10000\nSC,xyz\nPS,12345\nOL,a,x\nCT,x,T\n", true, 1, 4},
      {"bad link", "PN,10000\nFL,100,xyz,50\n", true, 1, 2},
      {"link beyond 8FF", "PN,10000\nFL,9ab,fff,8ff\n", true, 1, 2},
      {"no comma", "PN,10000\nOL\nnonsense\n", true, 1, 2},
      {"unknown commands", "PN,10000\nRE,0\nMS,abc\nZZ,1\n", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTIReadResult read = ReadTTIPages(c.text);
    EXPECT_EQ(read.ok, c.ok);
    EXPECT_EQ(read.sets.size(), c.sets);
    EXPECT_EQ(read.warnings.size(), c.warnings);
  }
}

TEST(TTIPageFormatTest, WritesTheFormatEditorsRead) {
  MultiTTXTransmitPage set;
  TTXTransmitPage page;
  page.SetPageNumber(0x1A0);
  page.SetSubcode(0x12);
  page.SetBit(ControlBit::kNewsflash, true);
  page.SetText(1, 0, std::string_view("\x01Red,\x1bx", 7));
  page.SetText(25, 0, "row 25");
  page.AddOddParity();
  set.AppendWithAttributes(page);
  set.SetDefaultMinSubpageTime(2500);

  const TTIWriteResult written = WriteTTIPage(set);
  EXPECT_EQ(written.text,
            "PN,1a000\r\n"
            "CT,3,T\r\n"
            "SC,0012\r\n"
            "PS,8001\r\n"
            "OL,1,\x1b"
            "ARed,\x1b[x" +
                std::string(33, ' ') +
                "\r\n"
                "OL,25,row 25" +
                std::string(34, ' ') + "\r\n");
  EXPECT_TRUE(written.warnings.empty());
}

// Reading what was written gives the same pages, links and cycle time.
TEST(TTIPageFormatTest, RoundTrip) {
  const TTIReadResult read = ReadTTIPages(kCarousel);
  ASSERT_TRUE(read.ok);
  const TTIWriteResult written = WriteTTIPage(*read.sets[0]);
  EXPECT_TRUE(written.warnings.empty());
  const TTIReadResult again = ReadTTIPages(written.text);
  ASSERT_TRUE(again.ok);
  ASSERT_EQ(again.sets.size(), 1u);
  EXPECT_TRUE(testing_page::SameTimedSet(*read.sets[0], *again.sets[0]));
}

TEST(TTIPageFormatTest, WhatTheFormatCannotCarryIsReported) {
  const TTIWriteResult written = WriteTTIPage(testing_page::MakeRichSet());
  // Set timings; extension packets and attributes of subpage 1; 8-bit rows of 2.
  EXPECT_GE(written.warnings.size(), 4u);
  const TTIReadResult again = ReadTTIPages(written.text);
  ASSERT_TRUE(again.ok);
  ASSERT_EQ(again.sets[0]->Count(), 3u);
  EXPECT_EQ(RowText(again.sets[0]->Subpage(1), 1), Padded("second"));
}

// Rows 26 to 28: six-bit characters into Hamming-coded packets and back. X/26 and X/28
// carry 13 triplets (least significant six bits first); X/27/0 carries link bytes.
TEST(TTIPageFormatTest, EnhancementRowsAreReadAndWrittenBack) {
  std::string row26 = "@";  // designation code 0
  std::string row28 = "A";  // designation code 1
  for (int t = 0; t < 13; ++t) {
    row26 += std::string{static_cast<char>(0x40 + t), 'O', '\x7f'};
    row28 += std::string{'@', static_cast<char>(0x41 + t), '@'};
  }
  std::string row27 = "@";  // X/27/0: links with their own subcodes
  for (int i = 0; i < 37; ++i) row27 += static_cast<char>(0x40 | (i % 16));
  const std::string text = "DE,Sports results\r\nPN,1a001\r\nCT,7,T\r\nOL,1,text\r\nOL,26," +
                           row26 + "\r\nOL,28," + row28 + "\r\nOL,27," + row27 +
                           "\r\nFL,100,200,300,400,500,600\r\nPN,1a002\r\nCT,9,T\r\nOL,1,two\r\n";
  const TTIReadResult read = ReadTTIPages(text);
  ASSERT_TRUE(read.ok);
  EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
  const TTXTransmitPage& page = read.sets[0]->Subpage(0);
  ASSERT_TRUE(page.IsPacketPresent(26, 0));
  ASSERT_TRUE(page.IsPacketPresent(28, 1));
  const auto x26 = page.Packet(26, 0);
  EXPECT_EQ(x26[0], Hamming84Nibble(0));
  for (int t = 0; t < 13; ++t) {
    EXPECT_EQ(Hamming2418Decode(std::span<const std::uint8_t, 3>(x26.data() + 1 + 3 * t, 3)),
              t | 0x0F << 6 | 0x3F << 12);
  }
  EXPECT_EQ(Hamming2418Decode(std::span<const std::uint8_t, 3>(page.Packet(28, 1).data() + 4, 3)),
            2 << 6);
  // The OL,27 line gives X/27/0 whole; the FL line does not change it.
  const auto x27 = page.Packet(27, 0);
  for (int i = 1; i <= 37; ++i) EXPECT_EQ(Hamming84Decode(x27[i]), (i - 1) % 16) << i;
  EXPECT_EQ(page.MinSubpageTime(), 7000);
  EXPECT_EQ(read.sets[0]->Subpage(1).MinSubpageTime(), 9000);

  const TTIWriteResult written = WriteTTIPage(*read.sets[0]);
  EXPECT_TRUE(written.warnings.empty()) << written.warnings.front();
  for (const char* line : {"DE,Sports results\r\n", "PN,1a001\r\nCT,7,T\r\n",
                                  "PN,1a002\r\nCT,9,T\r\n"}) {
    EXPECT_NE(written.text.find(line), std::string::npos) << line << written.text;
  }
  EXPECT_NE(written.text.find("OL,26," + row26 + "\r\n"), std::string::npos) << written.text;
  EXPECT_NE(written.text.find("OL,28," + row28 + "\r\n"), std::string::npos) << written.text;
  EXPECT_NE(written.text.find("OL,27," + row27 + "\r\n"), std::string::npos) << written.text;
  const TTIReadResult again = ReadTTIPages(written.text);
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(testing_page::SameTimedSet(*read.sets[0], *again.sets[0]));
}

// Lines whose characters do not fit are warned about with their line; what fits loads.
TEST(TTIPageFormatTest, CharactersThatDoNotFitAreReported) {
  struct Case {
    const char* name;
    std::string line;
    std::string warning;  // the start of the one warning, after "line 2: "
    int row;
    std::string row_text;  // of row 1, when row is 1
  };
  const Case cases[] = {
      {"UTF-8", "OL,1,caf\xc3\xa9 \xe2\x82\xac", "OL,1: 2 characters do not fit", 1,
       Padded("caf? ?")},
      {"too long", "OL,1," + std::string(41, 'a'), "OL,1 has 41 characters", 1,
       std::string(40, 'a')},
      {"8-bit control codes are no UTF-8", "OL,1,\x81red\x82green", "", 1,
       Padded("\x01red\x02green")},
      {"short X/26", "OL,26,@ABC", "OL,26 has 4 characters, not 40", 26, ""},
      {"not six-bit", "OL,28,@" + std::string(39, ' '), "OL,28: 39 characters are no six-bit",
       28, ""},
      {"long DE", "DE," + std::string(33, 'd'), "DE has 33 characters; 32 are kept", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TTIReadResult read = ReadTTIPages("PN,10000\r\n" + c.line + "\r\n");
    ASSERT_TRUE(read.ok);
    if (c.warning.empty()) {
      EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    } else {
      ASSERT_EQ(read.warnings.size(), 1u);
      EXPECT_EQ(read.warnings[0].rfind("line 2: " + c.warning, 0), 0u) << read.warnings[0];
    }
    EXPECT_TRUE(read.sets[0]->Subpage(0).IsPacketPresent(c.row));
    if (c.row == 1) {
      EXPECT_EQ(RowText(read.sets[0]->Subpage(0), 1), c.row_text);
    }
  }
}

}  // namespace
}  // namespace pagora
