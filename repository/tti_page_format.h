// The .tti page format that teletext editors commonly write, converted to and from the
// page sets the repository keeps. A .tti file is text, one command a line:
//   PN,mppss  starts a subpage: magazine m, page pp (hex), subpage ss (decimal)
//   SC,hhhh   subcode (hex)
//   PS,hhhh   page status: bit 15 transmit, 14 C4, 0-6 C5-C11, 7-9 C12-C14
//   CT,n,T    cycle time: each subpage stays n seconds (T); "C" counts magazine cycles
//   OL,r,...  row r (1 to 25) as text; control codes 0x00-0x1F are ESC (0x1B)
//             followed by the code + 0x40, or bytes with bit 7 set
//   FL,r,g,y,c,l4,i  the six page links of packet X/27/0 (hex; 8FF: none)
//   OL,r,...  rows 26 to 28: the packets X/26, X/27 and X/28 in six-bit characters
//   DE,text   the description, kept in row 0's text columns (never sent on air)
// Other commands (DS, SP, RE...) are read over. Pure functions over text and
// page sets; any thread.
//
// Mapping: rows get odd parity (as pages that reach the carousel have); FL sets the
// link control flag and stores the links relative to the page's own magazine, as the
// carousel holds them (an OL,27 line for X/27/0 wins over FL); CT,n,T is the min
// subpage time of the subpage whose PN it follows (and of the next ones), and the set's
// default when all subpages have the same. A CT line is written after its PN. What the
// format cannot carry is left out when writing it: row 0 beyond the description (the
// header is generated), timings other than the cycle time, row-adaptive and clock-mode
// attributes, the parity state. Rows over 40 characters and characters a row cannot
// take (UTF-8 beyond ASCII, non-six-bit characters of rows 26 to 28) are warnings.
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

// True for a name ending in ".tti", in any letter case.
bool IsTTIFileName(std::string_view name);

}  // namespace pagora
