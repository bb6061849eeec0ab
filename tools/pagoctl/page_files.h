// The page sets in a file pagoctl is given: a .tti file (one set per page number in
// it) or a page file of the repository (the banner and one page object). The form is
// told by the name: ".tti" in any letter case is text, anything else a page file.
// Any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {

struct PageFileContent {
  bool ok = false;
  std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
  std::vector<std::string> warnings;  // lines of a .tti file read over
  std::string error;                  // when not ok
};

bool IsTTIName(const std::string& path);
PageFileContent LoadPageFile(const std::string& path);

// "1a0" for a page number.
std::string PageText(std::uint32_t page_number);

}  // namespace pagora
