// Result codes of the message layer (IO/Net) and their fixed texts: how a message
// connection ended or why an object was refused. Network errors are nested at offset
// 10 (IO/Net code = NetError code + 10). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "transport/net_error.h"

namespace pagora {

enum : std::uint32_t {
  kIONetOk = 0,
  kIONetInvalidObject = 1,
  kIONetUnexpectedObject = 2,
  kIONetNetworkTerminated = 3,
  kIONetErrorOffset = 10,  // 10 to 209: network code + 10
};

// "IO/Net: Ok", "IO/Net: Invalid object", ..., the network text for 10 to 209,
// "IO/Net: Unknown error" for anything else.
std::string_view IONetCodeText(std::uint32_t code);

// 0 for a NetError with code 0, otherwise its code + 10.
std::uint32_t IONetCodeFromNetError(NetError error);

}  // namespace pagora
