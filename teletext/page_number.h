// Page numbers as people and the protocols write them: three hexadecimal digits,
// magazine first, "100" to "8FF" (either case). Pure; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace pagora {

// The page number the whole text names; none for anything else.
inline std::optional<std::uint32_t> ParsePageNumber(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < 0x100 || value > 0x8FF) return std::nullopt;
  return value;
}

}  // namespace pagora
