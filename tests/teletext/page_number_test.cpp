#include "teletext/page_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace pagora {
namespace {

TEST(PageNumberTest, ThreeHexDigitsOfMagazinesOneToEight) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> page;
  };
  const Case cases[] = {
      {"100", 0x100},        {"8FF", 0x8FF},         {"1a0", 0x1A0},        {"888", 0x888},
      {"0FF", std::nullopt},  // magazine 0 is not written so
      {"900", std::nullopt},  // nor is 9
      {"10", std::nullopt},  {"1000", std::nullopt}, {"", std::nullopt},    {"10G", std::nullopt},
      {"+10", std::nullopt}, {" 10", std::nullopt},  {"0x1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePageNumber(c.text), c.page) << c.text;
}

}  // namespace
}  // namespace pagora
