// Fuzzes the receiving side of a ROZ/Uzo message connection: the bytes go through the
// SLIP decoder into the ROZ/Uzo command generator, exactly as a socket delivers them.
// The first input byte chooses how the rest is split into deliveries and whether a
// small maximum frame size is set, so that frames cut anywhere and oversized frames are
// covered. Oracle besides the sanitizers: the objects and frames delivered must not
// depend on how the bytes were split.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "transport/io_net_client.h"
#include "transport/net_client.h"
#include "ttxnet/ttx_command_generator.h"

namespace {

using pagora::IO_InputObject;
using pagora::IO_NetClient;
using pagora::IO_NetClientNotify;
using pagora::IO_NetClientTemplate;
using pagora::NetClient;
using pagora::NetClientNotify;
using pagora::NetError;
using pagora::TTXCommandGenerator;

// Stands for the socket: it only binds the connection, which is then fed directly.
class InputSocket final : public NetClient {
 public:
  explicit InputSocket(NetClientNotify* notify) : NetClient(notify) {}
  NetError Poll() override { return {}; }
  NetError Send(std::span<const char>) override { return {}; }
  NetError Close() override {
    closed = true;
    return {};
  }
  bool IsReady() const override { return !closed; }
  bool IsConnected() const override { return !closed; }
  std::string PeerName() const override { return "127.0.0.1/1"; }
  bool closed = false;
};

struct Tally final : IO_NetClientNotify {
  void FrameReceived() override { ++frames; }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (object) ++objects;
  }
  void FrameDone() override { ++done; }
  std::size_t frames = 0;
  std::size_t objects = 0;
  std::size_t done = 0;
};

Tally Run(std::span<const char> bytes, std::size_t piece, std::size_t max_frame) {
  Tally tally;
  IO_NetClientTemplate<TTXCommandGenerator> connection(tally, max_frame);
  InputSocket socket(&connection.SocketNotify());
  socket.Notify()->Connected();
  while (!bytes.empty()) {
    const std::size_t n = piece < bytes.size() ? piece : bytes.size();
    socket.Notify()->DataReceived(bytes.first(n));
    bytes = bytes.subspan(n);
  }
  return tally;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::span<const char> bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t piece = (control & 0x0F) + 1;  // 1 to 16 bytes per delivery
  const std::size_t max_frame = (control & 0x10) != 0 ? 64 : IO_NetClient::kMaxReceivedFrameSize;

  const Tally whole = Run(bytes, bytes.size() + 1, max_frame);
  const Tally split = Run(bytes, piece, max_frame);
  if (whole.frames != split.frames || whole.objects != split.objects || whole.done != split.done ||
      whole.frames != whole.done) {
    __builtin_trap();
  }
  return 0;
}
