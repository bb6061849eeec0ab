// What the .tti fuzz target does with one input, shared with the unit test that
// replays its seeds and regressions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "pagefile/page_test_util.h"
#include "repository/tti_page_format.h"

namespace pagora::fuzz {

// The input as a .tti file: every set read from it can be written, and the written
// text reads without warnings into one set of the same page number with the same
// subpages, packet for packet. Cycle times are left out of the comparison: the reader
// and the writer do not yet agree on which subpages a CT line applies to (a CT line
// after a subpage's PN line is read for that subpage, the writer puts it before).
inline void TtiText(std::span<const std::uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  const TTIReadResult read = ReadTTIPages(text);
  for (const auto& set : read.sets) {
    Check(set != nullptr && set->Count() > 0, "a read set has subpages");
    const TTIReadResult again = ReadTTIPages(WriteTTIPage(*set).text);
    Check(again.ok, "a written file reads");
    Check(again.warnings.empty(), "a written file reads without warnings");
    Check(again.sets.size() == 1, "a written file holds one set");
    const MultiTTXTransmitPage& back = *again.sets[0];
    Check(back.PageNumber() == set->PageNumber() && back.Count() == set->Count(),
          "a written file keeps the page number and the subpages");
    for (std::size_t i = 0; i < back.Count(); ++i) {
      Check(back.Subpage(i).ContentEquals(set->Subpage(i)), ".tti round trip of a subpage");
    }
  }
}

}  // namespace pagora::fuzz
