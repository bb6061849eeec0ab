// Page numbers as people and the protocols write them: three hexadecimal digits,
// magazine first, "100" to "8FF" (either case). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"

namespace pagora {

// The page number the whole text names; none for anything else.
inline std::optional<std::uint32_t> ParsePageNumber(std::string_view text) {
  if (text.size() != 3) return std::nullopt;
  const std::optional<std::uint32_t> value = ParseWholeNumber<std::uint32_t>(text, 16);
  if (!value || *value < 0x100 || *value > 0x8FF) return std::nullopt;
  return value;
}

}  // namespace pagora
