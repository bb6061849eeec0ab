// The demo repository that ships with pagorad: its .tti sources read cleanly, every
// page they link to exists, and the page files the build makes of them hold the same
// pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "pagefile/page_test_util.h"
#include "repository/tti_page_format.h"
#include "repository/ttx_repository.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

const std::string kSources = std::string(PAGORA_SOURCE_DIR) + "/demo";
const std::string kBuilt = std::string(PAGORA_BINARY_DIR) + "/app/repository/";

std::map<std::uint32_t, std::unique_ptr<MultiTTXTransmitPage>> ReadSources() {
  std::map<std::uint32_t, std::unique_ptr<MultiTTXTransmitPage>> pages;
  for (const auto& entry : std::filesystem::directory_iterator(kSources)) {
    if (entry.path().extension() != ".tti") continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    TTIReadResult read = ReadTTIPages(text);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.warnings.empty()) << read.warnings.front();
    for (auto& set : read.sets) {
      const std::uint32_t page = set->PageNumber();
      EXPECT_TRUE(pages.emplace(page, std::move(set)).second) << "page twice: " << std::hex << page;
    }
  }
  return pages;
}

TEST(DemoRepositoryTest, SourcesHaveAnIndexAndNoDanglingLinks) {
  const auto pages = ReadSources();
  ASSERT_TRUE(pages.contains(0x100));
  EXPECT_GE(pages.size(), 5u);
  bool some_subpages = false;
  for (const auto& [number, set] : pages) {
    some_subpages = some_subpages || set->Count() > 1;
    for (std::size_t i = 0; i < set->Count(); ++i) {
      TTXPacketPage page(set->Subpage(i));
      ASSERT_TRUE(page.HasX270()) << std::hex << number;
      page.ConvertRelativeMagazines();
      for (int l = 0; l < kPageLinkCount; ++l) {
        PageLink link;
        ASSERT_TRUE(page.GetLink(l, link));
        if (link.page != 0x8FF) {
          EXPECT_TRUE(pages.contains(link.page)) << std::hex << link.page;
        }
      }
    }
  }
  EXPECT_TRUE(some_subpages);
}

TEST(DemoRepositoryTest, TheBuiltRepositoryHoldsTheSources) {
  if (!std::filesystem::exists(kBuilt + "Page100.ttx")) {
    GTEST_SKIP() << "the demo repository is made with pagorad (target demo_repository)";
  }
  const auto pages = ReadSources();
  TTXCarrousel carrousel;
  std::ostringstream console;
  TTXRepository repository(carrousel, console);
  repository.SetDirectory(kBuilt);
  EXPECT_TRUE(repository.ReadAll());
  for (const auto& [number, set] : pages) {
    SCOPED_TRACE(number);
    const CarrouselPageSet* entry = carrousel.FrontTable().Entry(number - TTXCarrousel::kFirstPage);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(testing_page::SameTimedSet(*entry, *set));
  }
}

}  // namespace
}  // namespace pagora
