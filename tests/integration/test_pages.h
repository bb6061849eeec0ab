// Page sets the on-air tests put into the carousel and then look for in the decoder's
// output: row r of subpage s of page p reads "P<p> S<s> R<r>".
#pragma once

#include <cstdint>
#include <sstream>

#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora::testing {

inline MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int subpages, int rows = 4) {
  MultiTTXTransmitPage set;
  for (int s = 1; s <= subpages; ++s) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    page.SetSubcode(static_cast<std::uint16_t>(subpages > 1 ? s : 0));
    for (int r = 1; r <= rows; ++r) {
      std::ostringstream text;
      text << "P" << std::hex << page_number << std::dec << " S" << s << " R" << r;
      page.SetText(r, 0, text.str());
    }
    page.AddOddParity();
    set.Append(page);
  }
  return set;
}

}  // namespace pagora::testing
