// Opens ASTET links for the communication manager: a termios serial port (COM number or
// device path) with the link's buffers and data format, and the ASTET server on it.
// Main thread only.
#pragma once

#include "access/serial_link.h"

namespace pagora {

class AstetLinkOpener final : public SerialLinkOpener {
 public:
  static constexpr int kReceiveBuffer = 4096;
  static constexpr int kTransmitBuffer = 2048;

  Result Open(std::string_view port, std::uint32_t baud_rate) override;
};

}  // namespace pagora
