// The texts with which pagorad refuses a configuration command, as the clients (pagoctl,
// astet-term) tell a refusal from a value: the command language's failures and the
// connection's, and an instance that is not there. Pure; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace pagora {

inline bool IsConfigRefusal(std::string_view reply) {
  static constexpr std::array<std::string_view, 12> kRefusals = {
      "Syntax error",         "Unknown item",        "Unknown group",
      "Item is read-only",    "Illegal to set value for a group",
      "Write access denied",  "Access denied",       "Please logon",
      "Unknown user",         "Unknow service",      "Illegal page number",
      "Internal error",
  };
  return std::find(kRefusals.begin(), kRefusals.end(), reply) != kRefusals.end();
}

}  // namespace pagora
