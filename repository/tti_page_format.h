// The .tti page format that teletext editors commonly write, converted to and from the
// page sets the repository keeps. A .tti file is text, one command a line:
//   PN,mppss  starts a subpage: magazine m, page pp (hex), subpage ss (decimal)
//   SC,hhhh   subcode (hex)
//   PS,hhhh   page status: bit 15 transmit, 14 C4, 0-6 C5-C11, 7-9 C12-C14
//   CT,n,T    cycle time: each subpage stays n seconds (T); "C" counts magazine cycles
//   OL,r,...  row r (1 to 25) as text; control codes 0x00-0x1F are ESC (0x1B)
//             followed by the code + 0x40, or bytes with bit 7 set
//   FL,r,g,y,c,l4,i  the six page links of packet X/27/0 (hex; 8FF: none)
// Other commands (DE, DS, SP, RE...) are read over. Pure functions over text and
// page sets; any thread.
//
// Mapping: rows get odd parity (as pages that reach the carousel have); FL sets the
// link control flag and stores the links relative to the page's own magazine, as the
// carousel holds them; CT,n,T becomes the set's default min subpage time. What the
// format cannot carry is left out when writing it: row 0 (the header is generated),
// extension packets other than X/27/0, timings other than the cycle time, row-adaptive
// and clock-mode attributes, the parity state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "teletext/carrousel_limits.h"
#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {

struct TTIReadResult {
  // One set per page number, in the order of their first PN line; every subpage
  // carries the set's page number.
  std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
  // Lines read over or refused, each "line <n>: <what>".
  std::vector<std::string> warnings;
  // False when the text has no usable PN line or a line is broken beyond use; the
  // sets read up to then are still given.
  bool ok = true;
};

// Reads at most max_subpages subpages in all (the bound on the whole carousel); a PN
// line beyond it is warned about once, makes ok false, and the rest is read over.
TTIReadResult ReadTTIPages(std::string_view text,
                           std::size_t max_subpages = kDefaultMaxCarrouselSubpages);

struct TTIWriteResult {
  std::string text;  // CRLF line ends
  // What the format could not carry and was left out.
  std::vector<std::string> warnings;
};

TTIWriteResult WriteTTIPage(const MultiTTXTransmitPage& set);

}  // namespace pagora
