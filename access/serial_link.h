// An editorial link over a serial line, as the communication manager sees it: the open
// port and a way to make the link's protocol server on it. The serial subsystem, which
// builds on this one, implements both (the ASTET server on a termios port); the manager
// keeps the links, asks each port for line errors and line events every time slice,
// opens a port again after its device went away, and destroys the ports first at
// shutdown. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/log_flags.h"
#include "ttxnet/ttx_comm_server.h"

namespace pagora {

class LogonThrottle;

// What the link's protocol server is told about its link when it is made.
struct SerialLinkSetup {
  std::string name;                   // the link's name, as its messages carry it
  LogFlags flags;                     // the link's log flags
  LogonThrottle* throttle = nullptr;  // holds back logon answers; null: none held

  // The name the logon throttle knows the link's peer by.
  std::string LogonPeer() const { return "serial:" + name; }
};

class SerialLink {
 public:
  // What became of the line since the last call.
  enum class LineEvent {
    kNone,
    kHangUp,      // the far end went (carrier lost); the port stays open
    kDeviceLost,  // the device went away (unplugged, the far end of a pty closed): the
                  // port is closed and the server told; Reopen brings it back
  };

  virtual ~SerialLink() = default;
  // The pending line error since the last call (0: none) and its text.
  virtual int LineError() = 0;
  virtual std::string ErrorText(int code) const = 0;
  virtual LineEvent TakeLineEvent() = 0;
  // After kDeviceLost: opens the device again; true when it is open, the server then
  // starting afresh on it.
  virtual bool Reopen() = 0;
  // The device the port is on, for messages.
  virtual std::string DeviceName() const = 0;
  // The link's protocol server, attached to this port, answering to `connection`. The
  // link tells it when its device goes and comes back, so the server must outlive the
  // link (the manager destroys a link before its connection's server).
  virtual std::unique_ptr<TTXCommServer> CreateServer(TTXCommServer::TTXCommNotify& connection,
                                                      const SerialLinkSetup& setup) = 0;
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
