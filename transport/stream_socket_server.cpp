#include "transport/stream_socket_server.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/loop_wait.h"
#include "transport/socket_calls.h"
#include "transport/stream_socket_client.h"

namespace pagora {
namespace {

// Errors that accept(2) reports for the one connection it was taking (it was aborted,
// or its route failed); Linux asks for such errors to be treated like "try again". On
// Winsock some of them closed the listener, which would let any peer that resets early
// shut the service's port.
bool IsPerConnectionAcceptError(int error) {
  switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ENETDOWN:
    case ETIMEDOUT:
    case EPERM:  // a firewall rule refused the connection
      return true;
    default:
      return false;
  }
}

}  // namespace

StreamSocketServer::StreamSocketServer(NetServerNotify* notify) : notify_(notify) {}

StreamSocketServer::~StreamSocketServer() {
  if (pending_fd_ >= 0) socket_calls::CloseSocket(pending_fd_, true);
  if (fd_ >= 0) {
    MainLoopWait::Forget(fd_);
    socket_calls::CloseSocket(fd_, true);
  }
}

NetError StreamSocketServer::Listen(std::string_view address, std::uint16_t port,
                                    const SocketOptions* options) {
  if (fd_ >= 0) return MakeNetError(NetCode::kAlreadyConnected);
  if (const NetError e = SocketSystem::StartupError(); !e.Ok()) return e;
  sockaddr_in bind_address{};
  if (!socket_calls::ResolveIPv4(address, port, bind_address)) {
    return MakeNetError(NetCode::kInvalidHostAddress);
  }
  listen_errno_ = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    listen_errno_ = errno;
    return MakeNetError(NetCode::kNoResources);
  }
  auto fail = [this, fd](NetCode code) {
    listen_errno_ = errno;
    socket_calls::CloseSocket(fd, false);
    return MakeNetError(code);
  };
  if (!socket_calls::SetNonBlocking(fd)) return fail(NetCode::kIoInterfaceError);
  // A restart after a close finds the port in TIME_WAIT; Winsock rebinds such a port
  // without being asked, Linux only with SO_REUSEADDR (which still refuses a port that
  // another socket listens on).
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind_address), sizeof bind_address) != 0) {
    return fail(NetCode::kConnectError);
  }
  // A full backlog makes a client's handshake complete with no connection behind it
  // (Linux keeps such a client waiting for a long time): let a burst of clients, all
  // reconnecting after a restart for example, wait here until they are accepted.
  if (::listen(fd, SOMAXCONN) != 0) return fail(NetCode::kListenError);
  fd_ = fd;
  options_ = options != nullptr ? *options : SocketOptions{};
  listening_ = true;
  MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
  return NetOk();
}

std::string StreamSocketServer::ListenFailureText(NetError error, int system_error,
                                                 std::string_view address, std::uint16_t port) {
  std::string text = std::string(NetErrorText(error)) + " on " + std::string(address) + ":" +
                     std::to_string(port);
  if (system_error != 0) text += std::string(": ") + std::strerror(system_error);
  return text;
}

void StreamSocketServer::Terminate(NetError reason) {
  if (fd_ >= 0) {
    MainLoopWait::Forget(fd_);
    socket_calls::CloseSocket(fd_, true);
  }
  fd_ = -1;
  listening_ = false;
  if (notify_ != nullptr) notify_->ListenerTerminated(reason);
}

NetError StreamSocketServer::Poll() {
  if (!listening_ || fd_ < 0) return NetOk();
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (IsPerConnectionAcceptError(error)) return NetOk();
    switch (socket_calls::Classify(error)) {
      case socket_calls::Condition::kWouldBlock:
      case socket_calls::Condition::kInProgress:
      case socket_calls::Condition::kInterrupted:
        return NetOk();
      case socket_calls::Condition::kTooManySockets:
      case socket_calls::Condition::kNoBuffers:
        // Out of descriptors or memory for now: the connection stays in the backlog
        // and the next Poll tries again. Closing the listener would shut the port
        // until the owner listens anew, and lets a flood of connections do that.
        // Meanwhile the waiting connection must not end every main-loop wait.
        if (!accept_paused_) MainLoopWait::Watch(fd_, 0);
        accept_paused_ = true;
        return NetOk();
      case socket_calls::Condition::kNetworkDown:
      case socket_calls::Condition::kNetReset:
      case socket_calls::Condition::kConnReset:
        Terminate(MakeNetError(NetCode::kResetOrHardClose));
        return NetOk();
      default:
        return MakeNetError(NetCode::kUnexpected);
    }
  }
  if (accept_paused_) MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
  accept_paused_ = false;
  pending_fd_ = fd;
  pending_peer_ = socket_calls::PeerNameText(peer);
  if (notify_ != nullptr) notify_->ClientConnected();
  pending_peer_.clear();
  if (pending_fd_ >= 0) {
    socket_calls::CloseSocket(pending_fd_, true);
    pending_fd_ = -1;
  }
  return NetOk();
}

NetError StreamSocketServer::AcceptClient(NetClientNotify& notify) {
  if (notify.HasClient()) return MakeNetError(NetCode::kNotifyHasClient);
  if (pending_fd_ < 0) return MakeNetError(NetCode::kNotConnected);
  auto client = std::make_unique<StreamSocketClient>(&notify);
  StreamSocketClient* raw = client.get();
  // The client owns the socket from here on, so that Connected() may already use it.
  const int fd = pending_fd_;
  pending_fd_ = -1;
  notify.AdoptClient(std::move(client));
  const NetError e = raw->Adopt(fd, pending_peer_, options_);
  if (!e.Ok()) {
    pending_fd_ = fd;  // stays with the listener, which closes it
    notify.AdoptClient(nullptr);
  }
  return e;
}

NetError StreamSocketServer::Close() {
  listening_ = false;
  accept_paused_ = false;
  if (fd_ < 0) return MakeNetError(NetCode::kNotConnected);
  MainLoopWait::Forget(fd_);
  socket_calls::CloseSocket(fd_, true);
  fd_ = -1;
  return NetOk();
}

std::uint16_t StreamSocketServer::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace pagora
