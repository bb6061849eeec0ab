#include "tools/pagoctl/page_files.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>

#include "base/text.h"
#include "pagefile/ttx_page_file.h"
#include "repository/tti_page_format.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

bool IsTTIName(const std::string& path) {
  return IsTTIFileName(path);
}

void ConvertLinkMagazines(MultiTTXTransmitPage& set) {
  for (std::size_t i = 0; i < set.Count(); ++i) set.Subpage(i).ConvertRelativeMagazines();
}

namespace {
PageFileContent LoadOnAirForm(const std::string& path);
}  // namespace

PageFileContent LoadPageFile(const std::string& path) {
  PageFileContent content = LoadOnAirForm(path);
  for (const auto& set : content.sets) ConvertLinkMagazines(*set);
  return content;
}

namespace {

PageFileContent LoadOnAirForm(const std::string& path) {
  PageFileContent content;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    content.error = "cannot be read";
    return content;
  }
  std::string bytes;
  // Far above any page set; a larger file is not one.
  constexpr std::size_t kMaxSize = kTTXPageFileMaxSize;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxSize) {
      content.error = "too large for a page file";
      return content;
    }
  }
  if (in.bad()) {
    content.error = "cannot be read";
    return content;
  }
  if (IsTTIName(path)) {
    TTIReadResult read = ReadTTIPages(bytes);
    content.warnings = std::move(read.warnings);
    if (!read.ok || read.sets.empty()) {
      content.error = "holds no page that can be read";
      return content;
    }
    content.sets = std::move(read.sets);
    content.ok = true;
    return content;
  }
  auto set = std::make_unique<MultiTTXTransmitPage>();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!TTXDecodePageFile(std::span<const std::uint8_t>(data, bytes.size()), *set)) {
    content.error = "is not a page file";
    return content;
  }
  content.sets.push_back(std::move(set));
  content.ok = true;
  return content;
}

}  // namespace

std::string PageText(std::uint32_t page_number) { return LowerHex(page_number, 3); }

}  // namespace pagora
