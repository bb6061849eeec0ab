// Helpers for the page object tests: packets from text, a page set that uses every
// feature of the page objects (extension packets, parity states, timings, clock
// modes), and a full comparison of page sets with their timing.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora::testing_page {

inline PacketData TextPacket(std::string_view text) {
  PacketData p;
  p.fill(0x20);
  for (std::size_t i = 0; i < text.size() && i < p.size(); ++i) {
    p[i] = static_cast<std::uint8_t>(text[i]);
  }
  return p;
}

// An extension packet: byte 0 the coded designation code, then a fill byte.
inline PacketData ExtensionPacket(unsigned designation, std::uint8_t fill) {
  PacketData p;
  p.fill(fill);
  p[0] = Hamming84Nibble(designation);
  return p;
}

inline TTXTransmitPage MakeSubpage(std::uint32_t page_number, std::uint16_t subcode,
                                   std::string_view title) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetSubcode(subcode);
  page.SetPacket(0, TextPacket("header"));
  page.SetPacket(1, TextPacket(title));
  page.SetPacket(23, TextPacket("row 23 \x9BW02"));
  return page;
}

// Three subpages of page 1A0 with extension packets, all parity states, every
// attribute and all four set timings.
inline MultiTTXTransmitPage MakeRichSet() {
  MultiTTXTransmitPage set;
  TTXTransmitPage a = MakeSubpage(0x1A0, 1, "first");
  a.SetPacket(26, ExtensionPacket(0, 0x41));
  a.SetPacket(26, ExtensionPacket(15, 0x42));
  a.SetPacket(27, ExtensionPacket(0, 0x15));
  a.SetPacket(28, ExtensionPacket(1, 0xC0));
  a.SetPacket(25, TextPacket("row 25"));
  a.SetMinSubpageTime(5000);
  a.SetMaxSubpageTime(20000);
  a.SetRowAdaptive(true);
  a.SetClockMode(2);
  a.SetBit(ControlBit::kNewsflash, true);
  a.SetNationalOption(5);
  TTXTransmitPage b = MakeSubpage(0x1A0, 2, "second");
  b.SetParity(ParityState::kAsDelivered);
  b.SetPacket(2, TextPacket(std::string_view("\xC0\xDB\x00\xFF", 4)));
  b.SetMaxSubpageTime(kTimingNotSpecified);
  b.SetClockMode(1);
  TTXTransmitPage c = MakeSubpage(0x1A0, 3, "third");
  c.AddOddParity();
  set.AppendWithAttributes(a);
  set.AppendWithAttributes(b);
  set.AppendWithAttributes(c);
  set.SetMinTransmitTime(1000);
  set.SetMaxTransmitTime(60000);
  set.SetDefaultMinSubpageTime(kTimingNotSpecified);
  set.SetDefaultMaxSubpageTime(15000);
  return set;
}

inline bool SameAttributes(const TTXTransmitPage& a, const TTXTransmitPage& b) {
  return a.MinSubpageTime() == b.MinSubpageTime() && a.MaxSubpageTime() == b.MaxSubpageTime() &&
         a.RowAdaptive() == b.RowAdaptive() && a.ClockMode() == b.ClockMode();
}

// Same set timings, same subpages in order, each with the same packets and attributes.
inline bool SameTimedSet(const MultiTTXTransmitPage& a, const MultiTTXTransmitPage& b) {
  if (a.Count() != b.Count() || a.MinTransmitTime() != b.MinTransmitTime() ||
      a.MaxTransmitTime() != b.MaxTransmitTime() ||
      a.DefaultMinSubpageTime() != b.DefaultMinSubpageTime() ||
      a.DefaultMaxSubpageTime() != b.DefaultMaxSubpageTime()) {
    return false;
  }
  for (std::size_t i = 0; i < a.Count(); ++i) {
    if (!a.Subpage(i).ContentEquals(b.Subpage(i)) || !SameAttributes(a.Subpage(i), b.Subpage(i))) {
      return false;
    }
  }
  return true;
}

}  // namespace pagora::testing_page
