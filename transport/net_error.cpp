#include "transport/net_error.h"

namespace pagora {

std::string_view NetErrorText(NetError error) {
  if (error.domain != 0 && error.domain != kNetDomain) return "Net: Non-network error";
  switch (error.code) {
    case 0:
      return "Net: Ok";
    case 1:
      return "Net: Already connected";
    case 2:
      return "Net: Buffer deadlock";
    case 3:
      return "Net: Connect error";
    case 4:
      return "Net: Connect timeout";
    case 5:
      return "Net: Invalid host adress";
    case 6:
      return "Net: Invalid network subsystem";
    case 7:
      return "Net: Input/Output interface error";
    case 8:
      return "Net: Net reset or remote client hard close";
    case 9:
      return "Net: No more resources available";
    case 10:
      return "Net: Not connected";
    case 11:
      return "Net: Not ready";
    case 12:
      return "Net: Send error";
    case 13:
      return "Net: Listen error";
    case 14:
      return "Net: Resource error";
    case 15:
      return "Net: Notify instance already has client";
    case 100:
      return "Net: Unexpected network error";
    default:
      return "Net: Unknown error code";
  }
}

}  // namespace pagora
