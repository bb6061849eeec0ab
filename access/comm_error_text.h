// The communication error codes a link reports and their fixed texts: the serial
// link's own codes, and 3000 + an IO/Net code for a network link (the message layer's
// text). Pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pagora {

inline constexpr std::uint32_t kCommErrorNetOffset = 3000;

// "" for 0, "Busy", ..., the IO/Net text for 3000 to 3299, "Unknown error" otherwise.
std::string_view CommErrorText(std::uint32_t code);

}  // namespace pagora
