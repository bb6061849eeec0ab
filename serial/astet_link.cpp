#include "serial/astet_link.h"

#include <cstdlib>
#include <string>

#include "serial/astet_server.h"
#include "serial/serial_error.h"
#include "serial/termios_serial.h"

namespace pagora {
namespace {

class AstetSerialLink final : public SerialLink {
 public:
  TermiosSerial port;

  int LineError() override { return port.LineError(); }
  std::string ErrorText(int code) const override { return std::string(SerialErrorText(code)); }
  std::unique_ptr<TTXCommServer> CreateServer(TTXCommServer::TTXCommNotify& connection) override {
    auto server = std::make_unique<AstetServer>(connection);
    server->AttachPort(port);
    return server;
  }
};

}  // namespace

SerialLinkOpener::Result AstetLinkOpener::Open(std::string_view port, std::uint32_t baud_rate) {
  Result result;
  auto link = std::make_unique<AstetSerialLink>();
  const bool device = !port.empty() && port.front() == '/';
  const int opened = device ? link->port.OpenDevice(port, kReceiveBuffer, kTransmitBuffer)
                            : link->port.Open(std::atoi(std::string(port).c_str()), kReceiveBuffer,
                                              kTransmitBuffer);
  if (opened != kSerialNoError) {
    result.failure = Failure::kOpen;
    result.error = std::string(SerialErrorText(opened));
    return result;
  }
  const int format = link->port.SetFormat(static_cast<std::int32_t>(baud_rate), 'N', 8, 1);
  if (format != kSerialNoError) {
    result.failure = Failure::kFormat;
    result.error = std::string(SerialErrorText(format));
    return result;
  }
  result.link = std::move(link);
  return result;
}

}  // namespace pagora
