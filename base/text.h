// Text helpers the subsystems share: ASCII letter case, as the protocols and the
// settings file compare names and keywords (other bytes are left as they are), and
// hexadecimal numbers as page numbers and subcodes are written, whole numbers read,
// and blanks trimmed. Pure functions; any
// thread.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <system_error>

namespace pagora {

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Same length and the same bytes once ASCII letters are taken in one case.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

inline std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

inline std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// The whole text as a number of type T in the base (from_chars: no blanks, no "+", a
// "-" only for a signed T); none for anything else or a value out of T's range.
template <typename T>
std::optional<T> ParseWholeNumber(std::string_view text, int base = 10) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The blanks of the C locale's isspace: space, tab, line feed, vertical tab, form feed,
// carriage return.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The text without the characters of set at its start, its end, or both ends.
constexpr std::string_view TrimLeft(std::string_view text, std::string_view set = kWhiteSpace) {
  const std::size_t first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

constexpr std::string_view TrimRight(std::string_view text, std::string_view set = kWhiteSpace) {
  const std::size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

constexpr std::string_view Trim(std::string_view text, std::string_view set = kWhiteSpace) {
  return TrimLeft(TrimRight(text, set), set);
}

// The value in hexadecimal digits (lower case), with leading zeros to at least width.
inline std::string LowerHex(std::uint32_t value, std::size_t width = 1) {
  char digits[8];
  const char* end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  std::string out(count < width ? width - count : 0, '0');
  out.append(digits, count);
  return out;
}

// As LowerHex, in upper-case digits ("1AF").
inline std::string UpperHex(std::uint32_t value, std::size_t width = 1) {
  return UpperCase(LowerHex(value, width));
}

}  // namespace pagora
