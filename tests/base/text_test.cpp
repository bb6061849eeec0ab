#include "base/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pagora {
namespace {

using namespace std::string_view_literals;

TEST(TextTest, CaseIsIgnoredForAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"Monitor", "MONITOR", true},
      {"", "", true},
      {"On Changes", "on changes", true},
      {"abc", "abcd", false},      // lengths differ
      {"[", "{", false},           // 0x5B and 0x7B are not letters
      {"@", "`", false},           // nor are 0x40 and 0x60
      {"\xC4", "\xE4", false},     // Latin-1 letters keep their case
      {"a\0b"sv, "A\0B"sv, true},  // a NUL is a byte like any other
      {"a\0b"sv, "A\0C"sv, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(TextTest, UpperAndLowerCaseChangeAsciiLettersOnly) {
  EXPECT_EQ(UpperCase("com1-virtual_\xE4"), "COM1-VIRTUAL_\xE4");
  EXPECT_EQ(LowerCase("DEU Z[\xC4]"), "deu z[\xC4]");
}

TEST(TextTest, TrimTakesTheSetFromTheEndsOnly) {
  EXPECT_EQ(Trim(" \t\v a b\f\r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(TrimRight("  a b  "), "  a b");
  EXPECT_EQ(Trim(" \t\n "), "");
  EXPECT_EQ(Trim(" a\r\n ", " \t"), "a\r\n");  // only the named blanks
  EXPECT_EQ(TrimLeft("\n\n", "\n"), "");
}

TEST(TextTest, AWholeNumberIsTheWholeTextAndFitsItsType) {
  EXPECT_EQ(ParseWholeNumber<std::uint32_t>("42"), 42U);
  EXPECT_EQ(ParseWholeNumber<std::uint32_t>("1a0", 16), 0x1A0U);
  EXPECT_EQ(ParseWholeNumber<int>("-3"), -3);
  EXPECT_EQ(ParseWholeNumber<std::uint16_t>("65535"), 65535);
  for (std::string_view text : {"", " 1", "1 ", "+1", "-1", "0x10", "1.5", "4294967296"}) {
    EXPECT_EQ(ParseWholeNumber<std::uint32_t>(text), std::nullopt) << text;
  }
  EXPECT_EQ(ParseWholeNumber<std::uint16_t>("65536"), std::nullopt);
}

TEST(TextTest, HexNumbersHaveAtLeastTheirWidth) {
  struct Case {
    std::uint32_t value;
    std::size_t width;
    std::string_view lower, upper;
  };
  const Case cases[] = {
      {0, 1, "0", "0"},
      {0, 3, "000", "000"},
      {0x5, 3, "005", "005"},
      {0x1AF, 3, "1af", "1AF"},
      {0x3F7F, 3, "3f7f", "3F7F"},  // more digits than the width: all of them
      {0xFFFFFFFF, 4, "ffffffff", "FFFFFFFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerHex(c.value, c.width), c.lower);
    EXPECT_EQ(UpperHex(c.value, c.width), c.upper);
  }
}

}  // namespace
}  // namespace pagora
