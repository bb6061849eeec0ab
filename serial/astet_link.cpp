#include "serial/astet_link.h"

#include <cstdlib>
#include <string>

#include "serial/astet_server.h"
#include "serial/serial_error.h"
#include "serial/termios_serial.h"

namespace pagora {

AstetSerialLink::AstetSerialLink(std::unique_ptr<Serial> port, std::string device)
    : port_(std::move(port)), device_(std::move(device)) {}

AstetSerialLink::~AstetSerialLink() = default;

int AstetSerialLink::LineError() {
  return port_->LineError();
}

std::string AstetSerialLink::ErrorText(int code) const {
  return std::string(SerialErrorText(code));
}

SerialLink::LineEvent AstetSerialLink::TakeLineEvent() {
  switch (port_->TakeLineEvent()) {
    case Serial::LineEvent::kNone:
      return LineEvent::kNone;
    case Serial::LineEvent::kHangUp:
      return LineEvent::kHangUp;
    case Serial::LineEvent::kDeviceLost:
      if (server_ != nullptr) server_->DetachPort();
      port_->Close();
      return LineEvent::kDeviceLost;
  }
  return LineEvent::kNone;
}

bool AstetSerialLink::Reopen() {
  if (port_->Reopen() != kSerialNoError) return false;
  if (server_ != nullptr) server_->AttachPort(*port_);
  return true;
}

std::unique_ptr<TTXCommServer> AstetSerialLink::CreateServer(
    TTXCommServer::TTXCommNotify& connection, const SerialLinkSetup& setup) {
  auto server = std::make_unique<AstetServer>(connection, setup);
  server->AttachPort(*port_);
  server_ = server.get();
  return server;
}

SerialLinkOpener::Result AstetLinkOpener::Open(std::string_view port, std::uint32_t baud_rate) {
  Result result;
  auto serial = std::make_unique<TermiosSerial>();
  const bool device = !port.empty() && port.front() == '/';
  const int opened = device ? serial->OpenDevice(port, kReceiveBuffer, kTransmitBuffer)
                            : serial->Open(std::atoi(std::string(port).c_str()), kReceiveBuffer,
                                           kTransmitBuffer);
  if (opened != kSerialNoError) {
    result.failure = Failure::kOpen;
    result.error = std::string(SerialErrorText(opened));
    return result;
  }
  const int format = serial->SetFormat(static_cast<std::int32_t>(baud_rate), 'N', 8, 1);
  if (format != kSerialNoError) {
    result.failure = Failure::kFormat;
    result.error = std::string(SerialErrorText(format));
    return result;
  }
  const std::string path = serial->DevicePath();
  result.link = std::make_unique<AstetSerialLink>(std::move(serial), path);
  return result;
}

}  // namespace pagora
