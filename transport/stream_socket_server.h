// A non-blocking TCP listener driven by Poll from the main loop. Each Poll accepts at
// most one waiting connection and offers it to the owner through ClientConnected; a
// connection nobody adopts with AcceptClient during that call is closed with a reset.
// When the process is out of descriptors or buffers, the listener stays open and the
// next Poll tries again (AcceptPaused tells it meanwhile). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/net_server.h"
#include "transport/socket_options.h"
#include "transport/socket_system.h"

namespace pagora {

class StreamSocketServer final : public NetServer {
 public:
  explicit StreamSocketServer(NetServerNotify* notify);
  ~StreamSocketServer() override;

  // Listens on the first IPv4 address of the host text (a name or a dotted address).
  // Port 0 takes an ephemeral port (see LocalPort).
  NetError Listen(std::string_view address, std::uint16_t port,
                  const SocketOptions* options = nullptr);

  NetError Poll() override;
  NetError Close() override;
  bool IsListening() const override { return listening_; }
  std::string PendingPeerName() const override { return pending_peer_; }
  NetError AcceptClient(NetClientNotify& notify) override;

  // The system's reason (an errno value) why the last Listen failed; 0 when it did not.
  int ListenErrno() const { return listen_errno_; }
  // "Net: Connect error on 127.0.0.1:5010: Address already in use": a failed Listen's
  // result with where and the system's reason.
  static std::string ListenFailureText(NetError error, int system_error, std::string_view address,
                                       std::uint16_t port);
  // The port the listener is bound to, 0 without a socket.
  std::uint16_t LocalPort() const;
  // The last accept failed for lack of descriptors or buffers (EMFILE, ENFILE,
  // ENOBUFS, ENOMEM); cleared by the next accepted connection.
  bool AcceptPaused() const { return accept_paused_; }

 private:
  void Terminate(NetError reason);

  SocketSystem system_;
  NetServerNotify* notify_ = nullptr;
  int fd_ = -1;
  int pending_fd_ = -1;
  std::string pending_peer_;
  SocketOptions options_;
  bool listening_ = false;
  bool accept_paused_ = false;
  int listen_errno_ = 0;
};

}  // namespace pagora
