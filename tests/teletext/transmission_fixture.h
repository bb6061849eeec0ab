// A carousel, an interrupt queue and a VBIManager on a manual clock, with helpers that
// write pages and run fields (20 ms each, first and second field in turn) and decode
// what went into each line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora::testing {

// One slot as the card would get it, decoded.
struct SentLine {
  std::uint32_t line = 0;
  std::uint32_t field = 0;
  std::uint32_t tick = 0;
  bool blank = false;
  bool clock_run_in_ok = false;
  std::uint8_t framing_code = 0;
  int magazine = 0;
  int row = -1;
  // Row 0 only:
  std::uint32_t page_byte = 0;
  std::uint16_t subcode = 0;
  std::uint8_t control_bits = 0;
  std::string text;  // header text or row bytes, parity removed
  std::array<std::uint8_t, kPacketSize> packet{};

  bool IsHeader() const { return !blank && row == 0; }
  bool IsFiller() const { return IsHeader() && page_byte == 0xFF; }
  bool IsPageHeader() const { return IsHeader() && page_byte != 0xFF; }
  std::uint32_t PageNumber() const { return static_cast<std::uint32_t>(magazine) << 8 | page_byte; }
  bool Bit(ControlBit bit) const { return (control_bits & ControlBitMask(bit)) != 0; }
  bool IsPacket830() const { return !blank && magazine == 8 && row == 30; }
};

inline SentLine DecodeSlot(const std::uint8_t* slot, std::uint32_t line) {
  SentLine s;
  s.line = line;
  s.blank = std::all_of(slot, slot + kVbiSlotSize, [](std::uint8_t b) { return b == 0; });
  s.clock_run_in_ok = slot[0] == 0x55 && slot[1] == 0x55;
  s.framing_code = slot[2];
  std::copy(slot + 3, slot + kVbiSlotSize, s.packet.begin());
  if (s.blank) return s;
  DecodeMrag(std::span<const std::uint8_t, 2>(slot + 3, 2), s.magazine, s.row);
  if (s.row == 0) {
    ControlBlock control;
    std::copy_n(slot + 5, kControlByteCount, control.bytes.begin());
    s.page_byte = control.PageByte();
    s.subcode = control.Subcode();
    s.control_bits = control.ControlBits();
    for (std::size_t i = 13; i < kVbiSlotSize; ++i)
      s.text.push_back(static_cast<char>(slot[i] & 0x7F));
  } else {
    for (std::size_t i = 5; i < kVbiSlotSize; ++i)
      s.text.push_back(static_cast<char>(slot[i] & 0x7F));
  }
  return s;
}

class TransmissionFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kFieldMs = 20;

  explicit TransmissionFixture(const char* page_lines = "7-22,320-335") {
    EXPECT_TRUE(vbi_.PageTransmission().SetPageLines(Sequence::Parse(page_lines)));
  }

  PageTransmissionManager& Ptm() { return vbi_.PageTransmission(); }

  // Runs one field (alternating first and second) and decodes its lines.
  std::vector<SentLine> RunField() {
    clock_.Advance(kFieldMs);
    const bool first = first_field_next_;
    first_field_next_ = !first_field_next_;
    std::vector<std::uint8_t> slots(64 * kVbiSlotSize, 0xEE);
    const std::size_t n = vbi_.FillField(slots, first);
    const Sequence lines = vbi_.ProviderLines();
    std::vector<std::uint32_t> field_lines;
    for (const auto& i : lines) {
      if ((i.first < kSecondFieldFirstLine) == first) field_lines.push_back(i.first);
    }
    EXPECT_EQ(n, field_lines.size());
    std::vector<SentLine> out;
    for (std::size_t i = 0; i < n; ++i) {
      SentLine s = DecodeSlot(slots.data() + i * kVbiSlotSize, field_lines[i]);
      s.field = vbi_.FieldNumber();
      s.tick = clock_.TickCount();
      out.push_back(s);
    }
    return out;
  }

  // Runs n fields and returns every line sent, in order.
  std::vector<SentLine> RunFields(int n) {
    std::vector<SentLine> all;
    for (int i = 0; i < n; ++i) {
      auto field = RunField();
      all.insert(all.end(), field.begin(), field.end());
    }
    return all;
  }

  // A subpage of a page: rows 1..rows with a text naming page, subpage and row.
  static TTXTransmitPage MakePage(std::uint32_t page_number, int subpage, int rows = 24) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    page.SetSubcode(static_cast<std::uint16_t>(subpage));
    for (int row = 1; row <= rows; ++row) {
      char text[41];
      std::snprintf(text, sizeof text, "P%03X S%d R%02d", page_number, subpage, row);
      page.SetText(row, 0, std::string_view(text));
    }
    return page;
  }

  static MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int subpages = 1, int rows = 24) {
    MultiTTXTransmitPage set;
    for (int s = 0; s < subpages; ++s) set.AppendWithAttributes(MakePage(page_number, s, rows));
    return set;
  }

  void Write(const MultiTTXTransmitPage& set, std::uint32_t page_number) {
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(set, page_number), TTXCarrousel::kDone);
    carrousel_.Commit();
  }

  void Interrupt(const TTXTransmitPage& page) {
    ASSERT_TRUE(queue_.Begin());
    ASSERT_TRUE(queue_.Reserve(1));
    ASSERT_TRUE(queue_.Push(page));
    queue_.Commit();
  }

  ManualClock clock_{EpochMsFromCivil({2024, 5, 10, 13, 15, 0}), 100000};
  ScopedClock scoped_{clock_};
  TTXCarrousel carrousel_;
  InterruptQueue queue_{30};
  VBIManager vbi_{carrousel_, queue_};
  bool first_field_next_ = true;
};

}  // namespace pagora::testing
