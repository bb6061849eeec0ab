#include "teletext/vbi_manager.h"

#include <gtest/gtest.h>

#include "fake_enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "transmission_fixture.h"

namespace pagora::testing {
namespace {

using VBIManagerTest = TransmissionFixture;

TEST_F(VBIManagerTest, DefaultPageLinesGive32ProvidersWithTwoLastLines) {
  EXPECT_EQ(Ptm().PageLines().Print(), "7-22,320-335");
  EXPECT_EQ(vbi_.FirstFieldCount(), 16u);
  EXPECT_EQ(vbi_.SecondFieldCount(), 16u);
  std::vector<std::uint32_t> last_lines;
  for (const auto& i : vbi_.ProviderLines()) {
    auto* p = dynamic_cast<PageLineProvider*>(vbi_.ProviderOfLine(i.first));
    ASSERT_NE(p, nullptr) << i.first;
    if (p->IsLastLine()) last_lines.push_back(i.first);
  }
  EXPECT_EQ(last_lines, (std::vector<std::uint32_t>{22, 335}));
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-22,320-335");
}

TEST_F(VBIManagerTest, LastLineFlagsOfOtherSets) {
  struct Case {
    const char* lines;
    std::vector<std::uint32_t> last;
  };
  const Case cases[] = {
      {"320-335", {335}},
      {"9,7", {9}},
      {"300-320", {311, 320}},  // one interval across the two fields
      {"", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Ptm().SetPageLines(Sequence::Parse(c.lines))) << c.lines;
    std::vector<std::uint32_t> last;
    for (const auto& i : vbi_.ProviderLines()) {
      if (static_cast<PageLineProvider*>(vbi_.ProviderOfLine(i.first))->IsLastLine()) {
        last.push_back(i.first);
      }
    }
    EXPECT_EQ(last, c.last) << c.lines;
  }
}

TEST_F(VBIManagerTest, SlotsCarryClockRunInAndFramingCode) {
  auto field = RunField();
  ASSERT_EQ(field.size(), 16u);
  EXPECT_EQ(field.front().line, 7u);
  EXPECT_EQ(field.back().line, 22u);
  for (const SentLine& s : field) {
    EXPECT_TRUE(s.clock_run_in_ok);
    EXPECT_EQ(s.framing_code, 0x27);
  }
  vbi_.SetFramingCode(0xE4);
  field = RunField();
  ASSERT_EQ(field.size(), 16u);
  EXPECT_EQ(field.front().line, 320u);
  for (const SentLine& s : field) EXPECT_EQ(s.framing_code, 0xE4);
  EXPECT_EQ(vbi_.FieldNumber(), 2u);
}

TEST_F(VBIManagerTest, FillsNoMoreSlotsThanGiven) {
  std::vector<std::uint8_t> slots(5 * kVbiSlotSize + 10, 0xEE);
  EXPECT_EQ(vbi_.FillField(slots, true), 5u);
  EXPECT_EQ(slots[5 * kVbiSlotSize], 0xEE);  // untouched beyond the fifth slot
  EXPECT_EQ(vbi_.Statistics().total_slots.Total(), 5u);
}

TEST_F(VBIManagerTest, QuietEnhancedLineGoesBlank) {
  auto handler = std::make_unique<FakeEnhancedPacketHandler>("data", false, Sequence::Parse("6"));
  FakeEnhancedPacketHandler* h = handler.get();
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(std::move(handler)));
  EXPECT_EQ(vbi_.FirstFieldCount(), 17u);
  EXPECT_EQ(vbi_.LinesInUse().Print(), "6-22,320-335");

  auto field = RunField();
  ASSERT_EQ(field.size(), 17u);
  EXPECT_EQ(field[0].line, 6u);
  EXPECT_TRUE(field[0].blank);
  EXPECT_EQ(h->unused, 1);
  EXPECT_EQ(vbi_.Statistics().blank_slots.Total(), 1u);
  EXPECT_EQ(vbi_.Statistics().total_slots.Total(), 17u);
  EXPECT_EQ(vbi_.Statistics().page_line_packets, 16u);

  h->waiting = 1;
  field = RunField();  // second field: line 6 is not in it
  field = RunField();
  EXPECT_FALSE(field[0].blank);
  EXPECT_EQ(field[0].magazine, 1);
  EXPECT_EQ(field[0].row, 31);
}

TEST_F(VBIManagerTest, PageLineChanges) {
  // Refused without a change: not well-formed, overlapping itself, beyond any field.
  for (const char* bad : {"22-7", "7-22,20-23", "7-22,600-700"}) {
    EXPECT_FALSE(Ptm().SetPageLines(Sequence::Parse(bad))) << bad;
    EXPECT_EQ(Ptm().PageLines().Print(), "7-22,320-335");
    EXPECT_EQ(vbi_.FirstFieldCount() + vbi_.SecondFieldCount(), 32u);
  }
  // Stored normalised.
  ASSERT_TRUE(Ptm().SetPageLines(Sequence::Parse("10-12,8-9,320")));
  EXPECT_EQ(Ptm().PageLines().Print(), "8-12,320");
  EXPECT_EQ(vbi_.ProviderLines().Print(), "8,9,10,11,12,320");

  // Overlapping an enhanced line: refused, leaving no page lines for the caller to restore.
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(
      std::make_unique<FakeEnhancedPacketHandler>("data", false, Sequence::Parse("23"))));
  EXPECT_FALSE(Ptm().SetPageLines(Sequence::Parse("7-23")));
  EXPECT_TRUE(Ptm().PageLines().Empty());
  EXPECT_EQ(vbi_.ProviderLines().Print(), "23");
  ASSERT_TRUE(Ptm().SetPageLines(Sequence::Parse("8-12,320")));
  EXPECT_EQ(vbi_.LinesInUse().Print(), "8-12,23,320");
}

TEST_F(VBIManagerTest, ResetStatisticsZeroesTheBlock) {
  RunFields(4);
  EXPECT_EQ(vbi_.Statistics().total_slots.Total(), 64u);
  vbi_.ResetStatistics();
  const TransmissionStatistics& s = vbi_.Statistics();
  EXPECT_EQ(s.total_slots.Total(), 0u);
  EXPECT_EQ(s.filler_packets.Total(), 0u);
  EXPECT_EQ(s.page_line_packets, 0u);
  clock_.Advance(1000);
  RunField();
  // Windows restarted at the reset: 16 slots in 1.02 s.
  EXPECT_NEAR(vbi_.Statistics().total_slots.Rate(), 16.0 / 1.02, 1e-9);
}

}  // namespace
}  // namespace pagora::testing
