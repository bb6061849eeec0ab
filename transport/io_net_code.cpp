#include "transport/io_net_code.h"

namespace pagora {

std::string_view IONetCodeText(std::uint32_t code) {
  switch (code) {
    case kIONetOk:
      return "IO/Net: Ok";
    case kIONetInvalidObject:
      return "IO/Net: Invalid object";
    case kIONetUnexpectedObject:
      return "IO/Net: Unexpected object";
    case kIONetNetworkTerminated:
      return "IO/Net: Network terminated";
    default:
      break;
  }
  if (code >= kIONetErrorOffset && code <= 209) {
    const auto net_code = static_cast<std::uint16_t>(code - kIONetErrorOffset);
    return NetErrorText(NetError{net_code == 0 ? std::uint16_t{0} : kNetDomain, net_code});
  }
  return "IO/Net: Unknown error";
}

std::uint32_t IONetCodeFromNetError(NetError error) {
  return error.code == 0 ? kIONetOk : std::uint32_t{error.code} + kIONetErrorOffset;
}

}  // namespace pagora
