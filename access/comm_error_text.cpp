#include "access/comm_error_text.h"

#include "transport/io_net_code.h"

namespace pagora {

std::string_view CommErrorText(std::uint32_t code) {
  if (code >= kCommErrorNetOffset && code < kCommErrorNetOffset + 300) {
    return IONetCodeText(code - kCommErrorNetOffset);
  }
  switch (code) {
    case 0:
      return "";
    case 1:
      return "Busy";
    case 2:
      return "No page";
    case 3:
      return "Not supported";
    case 4:
      return "Could not log on";
    case 5:
      return "Could not log off";
    case 6:
      return "Not logged on";
    case 7:
      return "Could not write page";
    case 8:
      return "Could not read page";
    case 9:
      return "Could not include page";
    case 10:
      return "Could not exclude page";
    case 11:
      return "Could not delete page";
    case 12:
      return "Time-out while waiting for reply";
    case 1000:
      return "No port";
    case 1001:
      return "Too many NAKS";
    case 1002:
      return "Syncronisation error";
    case 2000:
      return "Bad row 0 received";
    case 2001:
      return "Time-out while receiving packet";
    case 2002:
      return "Parity check failed";
    case 2003:
      return "Bad packet received";
    case 2004:
      return "Packet with invalid row ID received";
    default:
      return "Unknown error";
  }
}

}  // namespace pagora
