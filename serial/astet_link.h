// Opens ASTET links for the communication manager: a termios serial port (COM number or
// device path) with the link's buffers and data format, and the ASTET server on it.
// AstetSerialLink is one such link over any Serial port (the tests give one in memory):
// it tells its server when the port's device goes and when it is open again. Main
// thread only.
#pragma once

#include <memory>
#include <string>

#include "access/serial_link.h"

namespace pagora {

class AstetServer;
class Serial;

class AstetSerialLink final : public SerialLink {
 public:
  // device: the port's name for messages.
  AstetSerialLink(std::unique_ptr<Serial> port, std::string device);
  ~AstetSerialLink() override;

  int LineError() override;
  std::string ErrorText(int code) const override;
  // On kDeviceLost the port is closed and the server detached from it.
  LineEvent TakeLineEvent() override;
  bool Reopen() override;
  std::string DeviceName() const override { return device_; }
  std::unique_ptr<TTXCommServer> CreateServer(TTXCommServer::TTXCommNotify& connection,
                                              const SerialLinkSetup& setup) override;

 private:
  std::unique_ptr<Serial> port_;
  std::string device_;
  AstetServer* server_ = nullptr;  // owned by the link's connection
};

class AstetLinkOpener final : public SerialLinkOpener {
 public:
  static constexpr int kReceiveBuffer = 4096;
  static constexpr int kTransmitBuffer = 2048;

  Result Open(std::string_view port, std::uint32_t baud_rate) override;
};

}  // namespace pagora
