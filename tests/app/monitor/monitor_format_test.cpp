// The monitor's text forms from bytes: names that are not UTF-8.
#include "app/monitor/monitor_format.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(MonitorFormatTest, BytesThatAreNotUtf8AreReplacedOneByOne) {
  const std::string r = kReplacement;
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"ASCII", "Weather 1", "Weather 1"},
      {"two, three and four bytes", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA",
       "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBA"},
      {"a Latin-1 byte", "Caf\xDC", "Caf" + r},
      {"a continuation byte alone", "a\x80z", "a" + r + "z"},
      {"a sequence cut short", "\xE2\x82", r + r},
      {"a sequence cut by ASCII", "\xE2\x82x", r + r + "x"},
      {"an overlong slash", "\xC0\xAF", r + r},
      {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"bytes never in UTF-8", "\xFE\xFF", r + r},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8WithReplacement(c.in), c.out);
  }
}

TEST(MonitorFormatTest, LabelValuesAreUtf8AndEscaped) {
  EXPECT_EQ(PrometheusLabelValue("a\"b\\c\nd\xDC"), "a\\\"b\\\\c\\nd" + std::string(kReplacement));
}

}  // namespace
}  // namespace pagora
