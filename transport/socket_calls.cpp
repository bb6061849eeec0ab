#include "transport/socket_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pagora::socket_calls {

// Winsock condition      Linux errno
// ---------------------  ------------------------------------------------------------
// WSAEWOULDBLOCK         EAGAIN, EWOULDBLOCK
// WSAEINPROGRESS         EINPROGRESS, EALREADY (a connect under way)
// WSAENETDOWN            ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH
// WSAENETRESET           ENETRESET
// WSAECONNABORTED        ECONNABORTED, ETIMEDOUT (keep-alive or retransmission gave up)
// WSAECONNRESET          ECONNRESET, EPIPE (sending after the peer reset or closed;
//                        MSG_NOSIGNAL keeps it from raising SIGPIPE)
// WSAENOBUFS             ENOBUFS, ENOMEM
// WSAEMFILE              EMFILE, ENFILE
// (none)                 EINTR: nothing happened, the next pass tries again
Condition Classify(int error) {
  switch (error) {
    case 0:
      return Condition::kNone;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return Condition::kWouldBlock;
    case EINPROGRESS:
    case EALREADY:
      return Condition::kInProgress;
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return Condition::kNetworkDown;
    case ENETRESET:
      return Condition::kNetReset;
    case ECONNABORTED:
    case ETIMEDOUT:
      return Condition::kAborted;
    case ECONNRESET:
    case EPIPE:
      return Condition::kConnReset;
    case ENOBUFS:
    case ENOMEM:
      return Condition::kNoBuffers;
    case EMFILE:
    case ENFILE:
      return Condition::kTooManySockets;
    case EINTR:
      return Condition::kInterrupted;
    default:
      return Condition::kOther;
  }
}

bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out) {
  const std::string name(host);
  if (name.find('\0') != std::string::npos) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
    return false;
  }
  bool found = false;
  for (const addrinfo* a = result; a != nullptr && !found; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(&out, a->ai_addr, sizeof(sockaddr_in));
      found = true;
    }
  }
  ::freeaddrinfo(result);
  if (!found) return false;
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return true;
}

Readiness PollNow(int fd, bool want_read, bool want_write) {
  Readiness r;
  pollfd p{};
  p.fd = fd;
  p.events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
  const int n = ::poll(&p, 1, 0);
  if (n < 0) {
    r.error = errno;
    // A signal during a zero-time poll only means "nothing seen this time".
    r.ok = r.error == EINTR;
    return r;
  }
  if (n == 0) return r;
  r.failed = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  // Linux reports a peer's close or reset as POLLHUP/POLLERR without POLLIN at times;
  // a receive then reads the end of stream or the pending error.
  r.readable = want_read && ((p.revents & POLLIN) != 0 || r.failed);
  r.writable = want_write && (p.revents & POLLOUT) != 0;
  return r;
}

int PendingError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ApplyOptions(int fd, const SocketOptions& options, std::size_t& receive_size) {
  if (!SetNonBlocking(fd)) return false;
  if (options.keep_alive) {
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return false;
  }
  int size = 0;
  socklen_t len = sizeof size;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return false;
  // Linux reports twice the size that was set (the kernel adds room for its own
  // bookkeeping); half of it is what the socket holds in data.
  std::size_t usable = static_cast<std::size_t>(size > 0 ? size : 0) / 2;
  if (options.receive_buffer_size != 0 && options.receive_buffer_size > usable) {
    const int wanted = options.receive_buffer_size > 0x3FFFFFFFu
                           ? 0x3FFFFFFF
                           : static_cast<int>(options.receive_buffer_size);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0) return false;
    // The kernel clamps the size to its limit (net.core.rmem_max) without failing:
    // what it reports now is what the socket holds.
    len = sizeof size;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) return false;
    usable = static_cast<std::size_t>(size > 0 ? size : 0) / 2;
  }
  receive_size = usable < 4096 ? 4096 : usable;
  return true;
}

void CloseSocket(int fd, bool abortive) {
  linger l{};
  l.l_onoff = abortive ? 1 : 0;
  l.l_linger = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

std::string PeerNameText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + "/" + std::to_string(ntohs(address.sin_port));
}

}  // namespace pagora::socket_calls
