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
// The sets as a client sends them: files hold the links of X/27/0 as they go on air
// (magazines relative to the page's own), the server takes and gives them with absolute
// magazines and converts them itself.
PageFileContent LoadPageFile(const std::string& path);
// Turns the links of a set between the two forms (the conversion is its own inverse):
// after a read from the server, before the set is written as a file.
void ConvertLinkMagazines(MultiTTXTransmitPage& set);

// "1a0" for a page number.
std::string PageText(std::uint32_t page_number);

}  // namespace pagora
