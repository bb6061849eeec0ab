#include "base/configuration_values.h"

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "base/text.h"

namespace pagora::config_value {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits from p on, saturating at limit; nothing when there is none.
std::optional<std::uint64_t> ReadDigits(std::string_view text, std::size_t p, int radix,
                                        std::uint64_t limit) {
  std::uint64_t v = 0;
  const std::size_t start = p;
  while (p < text.size() && DigitValue(text[p]) < radix) {
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(DigitValue(text[p]));
    if (v > limit) v = limit;
    ++p;
  }
  if (p == start) return std::nullopt;
  return v;
}

}  // namespace

bool ReadYesNo(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return EqualsIgnoringCase(text, "yes") || EqualsIgnoringCase(text, "true");
}

std::string YesNo(bool value) {
  return value ? "YES" : "NO";
}

std::optional<std::uint32_t> ReadUnsigned(std::string_view text, int radix) {
  std::size_t p = 0;
  while (p < text.size() && IsSpace(text[p])) ++p;
  if (p < text.size() && text[p] == '+') ++p;
  const auto v = ReadDigits(text, p, radix, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> ReadSigned(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && IsSpace(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  constexpr std::uint64_t kMagnitude = std::uint64_t{1} << 31;
  const auto v = ReadDigits(text, p, 10, kMagnitude);
  if (!v) return std::nullopt;
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(*v));
  return static_cast<std::int32_t>(std::min<std::uint64_t>(*v, kMagnitude - 1));
}

double ReadReal(std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() ? 0.0 : v;
}

std::string RealText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string FixedText(double value, int decimals) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(decimals) << value;
  return out.str();
}

std::string HexText(std::uint32_t value) { return LowerHex(value); }

}  // namespace pagora::config_value
