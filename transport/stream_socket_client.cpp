#include "transport/stream_socket_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/loop_wait.h"
#include "transport/socket_calls.h"

namespace pagora {

using socket_calls::Classify;
using socket_calls::Condition;

StreamSocketClient::StreamSocketClient(NetClientNotify* notify) : NetClient(notify) {}

StreamSocketClient::~StreamSocketClient() {
  Release();
}

void StreamSocketClient::Release() {
  if (fd_ >= 0) {
    MainLoopWait::Forget(fd_);
    socket_calls::CloseSocket(fd_, hard_close_);
  }
  fd_ = -1;
  state_ = State::kClosed;
  // A notify object may close the client from within DataReceived while it still reads
  // the bytes handed to it: the buffer is then freed once the call has returned.
  if (!delivering_) receive_buffer_ = {};
  unsent_ = {};
  unsent_sent_ = 0;
}

void StreamSocketClient::Drop(NetError reason) {
  Release();
  if (Notify() != nullptr) Notify()->Disconnected(reason);
}

NetError StreamSocketClient::Connect(std::string_view host, std::uint16_t port,
                                     std::uint32_t timeout_ms, const SocketOptions* options) {
  if (fd_ >= 0) return MakeNetError(NetCode::kAlreadyConnected);
  if (const NetError e = SocketSystem::StartupError(); !e.Ok()) return e;
  sockaddr_in address{};
  if (!socket_calls::ResolveIPv4(host, port, address)) {
    return MakeNetError(NetCode::kInvalidHostAddress);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return MakeNetError(NetCode::kNoResources);
  const SocketOptions opts = options != nullptr ? *options : SocketOptions{};
  std::size_t receive_size = 0;
  if (!socket_calls::ApplyOptions(fd, opts, receive_size)) {
    socket_calls::CloseSocket(fd, false);
    return MakeNetError(NetCode::kIoInterfaceError);
  }
  connect_errno_ = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    const Condition c = Classify(error);
    if (c != Condition::kInProgress && c != Condition::kWouldBlock) {
      socket_calls::CloseSocket(fd, false);
      connect_errno_ = error;
      return MakeNetError(NetCode::kConnectError);
    }
  }
  fd_ = fd;
  hard_close_ = opts.hard_close;
  peer_name_ = std::string(host) + "/" + std::to_string(port);
  receive_buffer_.assign(receive_size, 0);
  connect_timer_.restart(timeout_ms == UINT32_MAX ? timeout_ms : timeout_ms + 1);
  state_ = State::kConnecting;
  MainLoopWait::Watch(fd_, MainLoopWait::kWritable);
  return NetOk();
}

NetError StreamSocketClient::Adopt(int fd, std::string peer_name, const SocketOptions& options) {
  if (fd_ >= 0) return MakeNetError(NetCode::kAlreadyConnected);
  std::size_t receive_size = 0;
  if (!socket_calls::ApplyOptions(fd, options, receive_size)) {
    return MakeNetError(NetCode::kIoInterfaceError);
  }
  fd_ = fd;
  hard_close_ = options.hard_close;
  peer_name_ = std::move(peer_name);
  receive_buffer_.assign(receive_size, 0);
  state_ = State::kConnected;
  MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
  if (Notify() != nullptr) Notify()->Connected();
  return NetOk();
}

NetError StreamSocketClient::PollConnecting() {
  if (connect_timer_.expired()) {
    Release();
    connect_errno_ = ETIMEDOUT;
    return MakeNetError(NetCode::kConnectTimeout);
  }
  const socket_calls::Readiness r = socket_calls::PollNow(fd_, false, true);
  const int pending = r.ok && (r.failed || r.writable) ? socket_calls::PendingError(fd_) : 0;
  if (!r.ok || r.failed || pending != 0) {
    Release();
    connect_errno_ = pending != 0 ? pending : EIO;
    return MakeNetError(NetCode::kConnectError);
  }
  if (r.writable) {
    state_ = State::kConnected;
    MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
    if (Notify() != nullptr) Notify()->Connected();
  }
  return NetOk();
}

NetError StreamSocketClient::Poll() {
  switch (state_) {
    case State::kClosed:
      return NetOk();
    case State::kConnecting:
      return PollConnecting();
    case State::kUnsent: {
      const socket_calls::Readiness r = socket_calls::PollNow(fd_, false, true);
      if (!r.ok) {
        if (IsConnectionLost(Classify(r.error))) {
          Drop(MakeNetError(NetCode::kResetOrHardClose));
          return NetOk();
        }
        return MakeNetError(NetCode::kUnexpected);
      }
      if (r.failed) {
        // A hang-up with nothing pending is the peer's normal close: the receive
        // below reads its end of stream. An error pending is a reset.
        if (socket_calls::PendingError(fd_) != 0) {
          Drop(MakeNetError(NetCode::kResetOrHardClose));
          return NetOk();
        }
      } else if (r.writable) {
        if (const NetError e = SendUnsent(); !e.Ok()) return e;
      }
      if (state_ != State::kConnected && state_ != State::kUnsent) return NetOk();
      return Receive();
    }
    case State::kConnected:
      return Receive();
  }
  return NetOk();
}

NetError StreamSocketClient::Receive() {
  const socket_calls::Readiness r = socket_calls::PollNow(fd_, true, false);
  if (!r.ok) {
    if (IsConnectionLost(Classify(r.error))) {
      Drop(MakeNetError(NetCode::kResetOrHardClose));
      return NetOk();
    }
    return MakeNetError(NetCode::kUnexpected);
  }
  if (!r.readable) return NetOk();
  // Drain while reads fill what was asked for, up to kMaxReceivePerPoll; the notify
  // object may close the client from within DataReceived, which ends the loop.
  std::size_t received = 0;
  while (fd_ >= 0 && received < kMaxReceivePerPoll) {
    const std::size_t wanted = std::min(receive_buffer_.size(), kMaxReceivePerPoll - received);
    const ssize_t n = ::recv(fd_, receive_buffer_.data(), wanted, 0);
    if (n > 0) {
      const auto count = static_cast<std::size_t>(n);
      const bool full = count == wanted;
      received += count;
      if (Notify() != nullptr) {
        delivering_ = true;
        Notify()->DataReceived(std::span<const char>(receive_buffer_.data(), count));
        delivering_ = false;
        if (fd_ < 0) receive_buffer_ = {};
      }
      if (!full) break;
    } else if (n == 0) {
      Drop(NetOk());
      break;
    } else {
      const Condition c = Classify(errno);
      if (c == Condition::kWouldBlock || c == Condition::kInterrupted) break;
      if (IsConnectionLost(c)) {
        Drop(MakeNetError(NetCode::kResetOrHardClose));
        break;
      }
      return MakeNetError(NetCode::kUnexpected);
    }
  }
  return NetOk();
}

NetError StreamSocketClient::SendUnsent() {
  const std::size_t left = unsent_.size() - unsent_sent_;
  const ssize_t n = ::send(fd_, unsent_.data() + unsent_sent_, left, MSG_NOSIGNAL);
  if (n < 0) {
    const Condition c = Classify(errno);
    if (c == Condition::kWouldBlock || c == Condition::kInterrupted) return NetOk();
    if (IsConnectionLost(c)) {
      Drop(MakeNetError(NetCode::kResetOrHardClose));
      return NetOk();
    }
    if (c == Condition::kNoBuffers) {
      Drop(MakeNetError(NetCode::kBufferDeadlock));
      return NetOk();
    }
    return MakeNetError(NetCode::kUnexpected);
  }
  unsent_sent_ += static_cast<std::size_t>(n);
  if (unsent_sent_ == unsent_.size()) {
    unsent_ = {};
    unsent_sent_ = 0;
    state_ = State::kConnected;
    MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
  }
  return NetOk();
}

NetError StreamSocketClient::Send(std::span<const char> bytes) {
  if (state_ != State::kConnected) return MakeNetError(NetCode::kNotReady);
  if (bytes.empty()) return NetOk();
  const socket_calls::Readiness r = socket_calls::PollNow(fd_, false, true);
  std::size_t sent = 0;
  bool failed = !r.ok || (r.failed && socket_calls::PendingError(fd_) != 0);
  if (!failed && r.writable) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
    } else {
      const Condition c = Classify(errno);
      failed = c != Condition::kWouldBlock && c != Condition::kInterrupted;
    }
  }
  if (failed) {
    Release();
    return MakeNetError(NetCode::kSendError);
  }
  if (sent < bytes.size()) {
    unsent_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(sent), bytes.end());
    unsent_sent_ = 0;
    state_ = State::kUnsent;
    MainLoopWait::Watch(fd_, MainLoopWait::kReadable | MainLoopWait::kWritable);
  }
  return NetOk();
}

NetError StreamSocketClient::Close() {
  const bool had_socket = fd_ >= 0;
  Release();
  return had_socket ? NetOk() : MakeNetError(NetCode::kNotConnected);
}

}  // namespace pagora
