// An editorial link over a serial line, as the communication manager sees it: the open
// port and a way to make the link's protocol server on it. The serial subsystem, which
// builds on this one, implements both (the ASTET server on a termios port); the manager
// keeps the links, asks each port for line errors every time slice and destroys the
// ports first at shutdown. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ttxnet/ttx_comm_server.h"

namespace pagora {

class SerialLink {
 public:
  virtual ~SerialLink() = default;
  // The pending line error since the last call (0: none) and its text.
  virtual int LineError() = 0;
  virtual std::string ErrorText(int code) const = 0;
  // The link's protocol server, attached to this port, answering to `connection`.
  virtual std::unique_ptr<TTXCommServer> CreateServer(TTXCommServer::TTXCommNotify& connection) = 0;
};

class SerialLinkOpener {
 public:
  enum class Failure { kNone, kOpen, kFormat };
  struct Result {
    std::unique_ptr<SerialLink> link;
    Failure failure = Failure::kNone;
    std::string error;  // the serial error text of the failure
  };
  virtual ~SerialLinkOpener() = default;
  // port: "3" for COM3, or a device path ("/dev/ttyUSB0", a pty). 8 data bits, no
  // parity, one stop bit at the baud rate.
  virtual Result Open(std::string_view port, std::uint32_t baud_rate) = 0;
};

}  // namespace pagora
