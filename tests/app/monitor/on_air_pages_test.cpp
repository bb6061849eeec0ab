/*
 * Feeds hand-built teletext packets to the on-air page decoder and checks which page, subpage and
 * row they end up in. A header opens a page in its magazine, and the rows after it land there
 * until something ends that page, so the order of the packets is what most cases vary. The fixture
 * feeds single packets with a running tick, while two tests pass whole tapped fields to cover
 * blank slots and gaps in the sequence numbers. The last test takes the field tap by itself: its
 * order, its counters and what it does when full.
 */
#include "app/monitor/on_air_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/monitor/monitor_field_tap.h"
#include "app/monitor/monitor_test_packets.h"

namespace pagora {
namespace {

using testing::Header;
using testing::HeaderSpec;
using testing::Packet42;
using testing::Row;

// Masks off the parity bit and trims blanks at the end, not at the start. For a row of blanks
// find_last_not_of gives npos, which wraps to 0 when 1 is added, so the result is empty.
std::string RowText(const OnAirPage& page, int row) {
  std::string text;
  for (const std::uint8_t byte : page.content.rows[static_cast<std::size_t>(row)]) {
    text += static_cast<char>(byte & 0x7F);
  }
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class OnAirPagesTest : public ::testing::Test {
 protected:
  // Every packet gets its own tick and a time of 1000 + tick, and the count runs on over several
  // calls. A test can thus tell which packet set a time.
  void Feed(std::initializer_list<Packet42> packets) {
    for (const Packet42& p : packets) {
      ++tick_;
      pages_.FeedPacket(p, tick_, 1000 + tick_);
    }
  }
  // Tells a page that is not stored from a row that was not received, so a failed check shows
  // which it was.
  std::string Text(std::uint32_t page, std::uint16_t subcode, int row) {
    const auto found = pages_.Find(page, subcode);
    if (!found) return "<no page>";
    if (!found->content.present.test(static_cast<std::size_t>(row))) return "<no row>";
    return RowText(*found, row);
  }

  OnAirPages pages_;
  std::uint32_t tick_ = 0;
};

constexpr std::uint8_t kErase = 1u << 0;   // C4
constexpr std::uint8_t kSerial = 1u << 7;  // C11

TEST_F(OnAirPagesTest, SubpagesAreKeptApartBySubcode) {
  Feed({Header({.page_byte = 0x01, .subcode = 1}), Row(1, 1, "first"), Row(1, 2, "one"),
        Header({.page_byte = 0x01, .subcode = 2}), Row(1, 1, "second")});
  EXPECT_EQ(Text(0x101, 1, 1), "first");
  EXPECT_EQ(Text(0x101, 1, 2), "one");
  EXPECT_EQ(Text(0x101, 2, 1), "second");
  EXPECT_EQ(Text(0x101, 2, 2), "<no row>");
  // Without a subcode: the subpage last on air.
  ASSERT_TRUE(pages_.Find(0x101));
  EXPECT_EQ(pages_.Find(0x101)->subcode, 2);
  const auto summaries = pages_.Summaries();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].page_number, 0x101u);
  EXPECT_EQ(summaries[0].subcodes, (std::vector<std::uint16_t>{1, 2}));
  // The second header was the fourth packet and its row the fifth: the time on air is that of the
  // header.
  EXPECT_EQ(summaries[0].last_tick, 4u);
  EXPECT_EQ(summaries[0].last_utc_ms, 1004);
}

TEST_F(OnAirPagesTest, MagazinesInParallelEachHaveTheirPageInProgress) {
  // A row packet carries its magazine but no page number, so the decoder must remember an open
  // page per magazine. The rows come here in the opposite order to their headers.
  Feed({Header({.magazine = 1, .page_byte = 0x00}), Header({.magazine = 8, .page_byte = 0x88}),
        Row(8, 1, "eight"), Row(1, 1, "one"), Row(1, 24, "links")});
  EXPECT_EQ(Text(0x100, 0, 1), "one");
  EXPECT_EQ(Text(0x100, 0, 24), "links");
  EXPECT_EQ(Text(0x888, 0, 1), "eight");
}

TEST_F(OnAirPagesTest, WhatEndsThePageInProgress) {
  struct Case {
    const char* what;
    Packet42 between;
    bool row_lands;
  };
  // Page FF only fills time but still closes the page before it. A header from another magazine
  // closes it just when C11 says that the magazines are sent serially.
  const std::vector<Case> cases = {
      {"a time-filling header of the magazine", Header({.page_byte = 0xFF}), false},
      {"a serial header of another magazine", Header({.magazine = 2, .control_bits = kSerial}),
       false},
      {"a parallel header of another magazine", Header({.magazine = 2}), true},
      {"a row of another magazine", Row(3, 5, "other"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases use page 150, so a "late" row left from one case would spoil the next.
    pages_ = OnAirPages();
    Feed({Header({.page_byte = 0x50}), Row(1, 1, "kept"), c.between, Row(1, 2, "late")});
    EXPECT_EQ(Text(0x150, 0, 1), "kept");
    EXPECT_EQ(Text(0x150, 0, 2), c.row_lands ? "late" : "<no row>");
  }
}

TEST_F(OnAirPagesTest, AHeaderThatDoesNotDecodeEndsThePageAndIsNotStored) {
  Packet42 broken = Header({.page_byte = 0x22});
  // Past the two address bytes and the two page digits. Hamming 8/4 corrects one wrong bit and
  // detects two, so two have to be flipped.
  broken[2 + 2] ^= 0x03;  // S1 with two bits wrong: no code byte is that near
  Feed({Header({.page_byte = 0x21}), broken, Row(1, 3, "stray")});
  EXPECT_EQ(Text(0x121, 0, 3), "<no row>");
  EXPECT_FALSE(pages_.Find(0x122));
  Packet42 bad_address = Row(1, 3, "noise");
  bad_address[0] ^= 0x03;
  // The broken header closed page 121. It is opened again here, as otherwise the row would be
  // missing for that reason and not for its bad address.
  Feed({Header({.page_byte = 0x21}), bad_address});
  EXPECT_EQ(Text(0x121, 0, 3), "<no row>");
}

TEST_F(OnAirPagesTest, TheEraseBitClearsTheRowsOfTheLastTransmission) {
  Feed({Header({.page_byte = 0x30}), Row(1, 1, "a"), Row(1, 2, "b"), Header({.page_byte = 0x30}),
        Row(1, 1, "A")});
  EXPECT_EQ(Text(0x130, 0, 1), "A");
  EXPECT_EQ(Text(0x130, 0, 2), "b");  // a decoder keeps what it had
  Feed({Header({.page_byte = 0x30, .control_bits = kErase}), Row(1, 3, "c")});
  EXPECT_EQ(Text(0x130, 0, 1), "<no row>");
  EXPECT_EQ(Text(0x130, 0, 3), "c");
  // Three headers were fed. Erasing clears the rows but not this count.
  EXPECT_EQ(pages_.Find(0x130, 0)->transmissions, 3u);
}

TEST_F(OnAirPagesTest, TheHeaderGivesNationalOptionAndRowZero) {
  Feed({Header({.page_byte = 0x40, .national_option = 4, .text = "Pagora"})});
  const auto page = pages_.Find(0x140, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content.national_option, 4);
  EXPECT_EQ(page->content.page_number, 0x140u);
  // The control bytes take the first eight places of the header packet, so its text starts in
  // column 8.
  EXPECT_EQ(RowText(*page, 0).substr(8), "Pagora");
}

TEST_F(OnAirPagesTest, SlotsOfAFieldWithBlankLinesBetween) {
  TappedField field;
  field.sequence = 1;
  field.tick = 77;
  field.utc_ms = 5000;
  field.slot_count = 3;
  testing::PutSlot(field.slots.data(), Header({.page_byte = 0x99}));
  // Slot 1 stays blank (all zero): zero bytes would decode as an address.
  testing::PutSlot(field.slots.data() + 2 * driver::kSlotSize, Row(1, 4, "four"));
  pages_.Feed(field);
  EXPECT_EQ(Text(0x199, 0, 4), "four");
  EXPECT_EQ(pages_.Find(0x199)->last_utc_ms, 5000);
  // The header and the row; the blank slot is not counted.
  EXPECT_EQ(pages_.PacketsDecoded(), 2u);
}

TEST_F(OnAirPagesTest, AFieldDroppedByTheTapEndsThePagesInProgress) {
  // Fields 1 and 3 reach the decoder; field 2, with the header of page 1B0, was dropped.
  // Its rows must not land in page 1A0.
  TappedField field;
  field.slot_count = 1;
  field.sequence = 1;
  testing::PutSlot(field.slots.data(), Header({.page_byte = 0xA0}));
  pages_.Feed(field);
  // The jump from 1 to 3 is how the decoder learns of the lost field.
  field.sequence = 3;
  testing::PutSlot(field.slots.data(), Row(1, 1, "of 1B0"));
  pages_.Feed(field);
  EXPECT_EQ(Text(0x1A0, 0, 1), "<no row>");
  // Without a gap the row lands.
  field.sequence = 4;
  testing::PutSlot(field.slots.data(), Header({.page_byte = 0xA0}));
  pages_.Feed(field);
  field.sequence = 5;
  testing::PutSlot(field.slots.data(), Row(1, 1, "of 1A0"));
  pages_.Feed(field);
  EXPECT_EQ(Text(0x1A0, 0, 1), "of 1A0");
}

TEST_F(OnAirPagesTest, BeyondItsBoundTheSubpageLongestOffAirGoes) {
  // Subcode bit 7 is not carried: number the subpages around it.
  const auto subcode = [](std::size_t i) {
    // The low seven bits stay and the rest move up one place, over bit 7: 127 stays 0x7F, 128
    // becomes 0x100 and 200 becomes 0x148. No two values of i give the same subcode.
    return static_cast<std::uint16_t>((i & 0x7F) | (i >> 7) << 8);
  };
  // With <= this feeds one subpage more than fits, so exactly one has to go: subcode 0, the first
  // fed.
  for (std::size_t i = 0; i <= OnAirPages::kMaxPages; ++i) {
    Feed({Header({.page_byte = 0x10, .subcode = subcode(i)})});
  }
  EXPECT_EQ(pages_.Size(), OnAirPages::kMaxPages);
  EXPECT_FALSE(pages_.Find(0x110, 0));
  EXPECT_TRUE(pages_.Find(0x110, 1));
  // The page in progress survives: its rows still land.
  Feed({Row(1, 1, "last")});
  EXPECT_EQ(Text(0x110, subcode(OnAirPages::kMaxPages), 1), "last");
}

TEST(MonitorFieldTapTest, CopiesFieldsInOrderAndDropsWhenFull) {
  MonitorFieldTap tap;
  std::array<std::uint8_t, 2 * driver::kSlotSize> slots{};
  for (std::size_t i = 0; i < MonitorFieldTap::kCapacity + 5; ++i) {
    // Marks the field with the low byte of its number, to be recognised when it is taken out.
    slots[0] = static_cast<std::uint8_t>(i);
    const std::uint32_t status = i == 3   ? driver::kStatusUnderflow
                                 : i == 4 ? driver::kStatusSyncLost | driver::kStatusInSync
                                          : driver::kStatusInSync;
    tap.FieldFilled(slots, i % 2 == 0, status);
  }
  // Counts the fields offered, including the five dropped for want of room.
  EXPECT_EQ(tap.Fields(), MonitorFieldTap::kCapacity + 5);
  EXPECT_EQ(tap.Dropped(), 5u);
  EXPECT_EQ(tap.UnderflowFields(), 1u);
  EXPECT_EQ(tap.SyncLostFields(), 1u);
  TappedField field;
  for (std::size_t i = 0; i < MonitorFieldTap::kCapacity; ++i) {
    ASSERT_TRUE(tap.Take(field));
    EXPECT_EQ(field.slots[0], static_cast<std::uint8_t>(i));
    // Sequence numbers start at 1. The fields kept are the oldest ones: a full tap turns away the
    // new field and does not overwrite.
    EXPECT_EQ(field.sequence, i + 1);
    EXPECT_EQ(field.slot_count, 2u);
    EXPECT_EQ(field.first_field, i % 2 == 0);
  }
  EXPECT_FALSE(tap.Take(field));
  // Room again once drained.
  tap.FieldFilled(slots, true, 0);
  EXPECT_TRUE(tap.Take(field));
}

}  // namespace
}  // namespace pagora
