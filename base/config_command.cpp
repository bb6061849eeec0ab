#include "base/config_command.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/text.h"

namespace pagora {
namespace {

struct KeywordEntry {
  std::string_view text;
  ConfigCommandCode code;
};

// The order in which keywords are tried.
constexpr std::array<KeywordEntry, 10> kKeywords = {{
    {"GET", ConfigCommandCode::kGet},
    {"SET", ConfigCommandCode::kSet},
    {"ITEM", ConfigCommandCode::kItem},
    {"ADD", ConfigCommandCode::kAdd},
    {"REMOVE", ConfigCommandCode::kRemove},
    {"DESCR", ConfigCommandCode::kDescr},
    {"DEFAULT", ConfigCommandCode::kDefault},
    {"CHOICE", ConfigCommandCode::kChoice},
    {"TYPE", ConfigCommandCode::kType},
    {"GROUP", ConfigCommandCode::kGroup},
}};

// Leading blanks, an optional sign, decimal digits; stops at anything else. Saturates at
// the 32-bit range, as the C library's reading of a long of that size does.
std::int32_t ReadIndex(std::string_view s) {
  std::size_t p = 0;
  while (p < s.size() && s[p] == ' ') ++p;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
    negative = s[p] == '-';
    ++p;
  }
  std::int64_t v = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
    v = v * 10 + (s[p] - '0');
    if (v > kLimit) v = kLimit;
    ++p;
  }
  if (negative) return static_cast<std::int32_t>(-v);
  return static_cast<std::int32_t>(std::min(v, kLimit - 1));
}

}  // namespace

std::string_view ConfigCommand::Keyword(ConfigCommandCode code) {
  for (const auto& k : kKeywords) {
    if (k.code == code) return k.text;
  }
  return {};
}

std::optional<ConfigCommand> ConfigCommand::Parse(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size() && text[p] == ' ') ++p;
  const KeywordEntry* found = nullptr;
  for (const auto& k : kKeywords) {
    if (text.size() - p < k.text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.text.size() && same; ++i) {
      same = AsciiUpper(text[p + i]) == k.text[i];
    }
    const std::size_t after = p + k.text.size();
    if (same && (after == text.size() || text[after] == ' ')) {
      found = &k;
      break;
    }
  }
  // A keyword with nothing after it has no path at all.
  if (found == nullptr || p + found->text.size() == text.size()) return std::nullopt;
  p += found->text.size();

  ConfigCommand command;
  command.code = found->code;
  char end = '\0';
  for (;;) {
    while (p < text.size() && text[p] == ' ') ++p;
    const std::size_t start = p;
    while (p < text.size() && text[p] != '.' && text[p] != ':' && text[p] != '=') ++p;
    command.path.emplace_back(TrimRight(text.substr(start, p - start)));
    end = p < text.size() ? text[p] : '\0';
    if (end != '.') break;
    ++p;
  }
  if (end == ':') {
    command.index = ReadIndex(text.substr(p + 1));
  } else if (end == '=') {
    std::string_view value = text.substr(p + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    command.value = std::string(TrimRight(value));
    command.has_value = true;
  }
  return command;
}

std::string ConfigCommand::Text(std::optional<std::string_view> shown_value) const {
  std::string out(Keyword(code));
  out += ' ';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += '.';
    out += path[i];
  }
  if (code == ConfigCommandCode::kSet) {
    out += '=';
    out += shown_value ? *shown_value : std::string_view(value);
  } else if (code == ConfigCommandCode::kItem || code == ConfigCommandCode::kChoice) {
    out += ':';
    out += std::to_string(index);
  }
  return out;
}

}  // namespace pagora
