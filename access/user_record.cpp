#include "access/user_record.h"

#include <limits>

#include "access/configuration_items.h"

namespace pagora {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

constexpr std::string_view kAllServices = "*";

// Skips blanks, then reads one hexadecimal number; false (pos unchanged) without a digit.
bool ReadNumber(std::string_view text, std::size_t& pos, std::uint32_t& value) {
  std::size_t p = pos;
  while (p < text.size() && IsBlank(text[p])) ++p;
  if (p >= text.size() || HexDigit(text[p]) < 0) return false;
  std::uint64_t v = 0;
  for (; p < text.size() && HexDigit(text[p]) >= 0; ++p) {
    v = v * 16 + static_cast<std::uint64_t>(HexDigit(text[p]));
    if (v > std::numeric_limits<std::uint32_t>::max())
      v = std::numeric_limits<std::uint32_t>::max();
  }
  pos = p;
  value = static_cast<std::uint32_t>(v);
  return true;
}

void PrintHex(std::string& out, std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buffer[8];
  std::size_t n = 0;
  do {
    buffer[n++] = kDigits[value & 0xFU];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

}  // namespace

Sequence UserRecord::ParsePageRanges(std::string_view text) {
  Sequence ranges;
  std::size_t pos = 0;
  for (;;) {
    Sequence::Interval range;
    if (!ReadNumber(text, pos, range.first)) break;
    range.last = range.first;
    if (pos < text.size() && text[pos] == '-') {
      std::size_t p = pos + 1;
      if (!ReadNumber(text, p, range.last)) break;
      pos = p;
    }
    ranges.Append(range);
    if (pos >= text.size() || text[pos] != ',') break;
    ++pos;
  }
  return ranges;
}

std::string UserRecord::PrintPageRanges(const Sequence& ranges) {
  std::string out;
  for (const Sequence::Interval& range : ranges) {
    if (!out.empty()) out.push_back(',');
    PrintHex(out, range.first);
    if (range.last != range.first) {
      out.push_back('-');
      PrintHex(out, range.last);
    }
  }
  return out;
}

bool UserRecord::MayOpenRapService(std::string_view service) const {
  for (const std::string& allowed : can_open_rap_services) {
    if (allowed == kAllServices || EqualsIgnoringCase(allowed, service)) return true;
  }
  return false;
}

std::vector<std::string> UserRecord::ParseServiceNames(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view one = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!one.empty() && IsBlank(one.front())) one.remove_prefix(1);
    while (!one.empty() && IsBlank(one.back())) one.remove_suffix(1);
    if (!one.empty()) names.emplace_back(one);
  }
  return names;
}

std::string UserRecord::PrintServiceNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& one : names) {
    if (!out.empty()) out.push_back(',');
    out += one;
  }
  return out;
}

}  // namespace pagora
