#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pagora
