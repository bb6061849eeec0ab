// The Linux socket calls behind the stream socket classes: how errno values stand for
// the conditions the socket layer tells apart, host resolution, zero-time readiness
// tests, options and closing. Internal to transport/; main thread.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "transport/socket_options.h"

namespace pagora::socket_calls {

// The conditions the socket layer reacts to. Each one was a Winsock error; the errno
// values that stand for it on Linux are listed in Classify (socket_calls.cpp).
enum class Condition {
  kNone,            // errno 0
  kWouldBlock,      // WSAEWOULDBLOCK
  kInProgress,      // WSAEINPROGRESS, and WSAEWOULDBLOCK of a connect
  kNetworkDown,     // WSAENETDOWN
  kNetReset,        // WSAENETRESET
  kAborted,         // WSAECONNABORTED
  kConnReset,       // WSAECONNRESET
  kNoBuffers,       // WSAENOBUFS
  kTooManySockets,  // WSAEMFILE
  kInterrupted,     // no Winsock counterpart: a signal arrived; try again next pass
  kOther,
};

Condition Classify(int error);

// Network down, net reset, connection aborted or reset: the connection is gone.
inline bool IsConnectionLost(Condition c) {
  return c == Condition::kNetworkDown || c == Condition::kNetReset || c == Condition::kAborted ||
         c == Condition::kConnReset;
}

// Resolves a host name or dotted address to its first IPv4 address.
bool ResolveIPv4(std::string_view host, std::uint16_t port, sockaddr_in& out);

// A zero-time-out poll of one socket.
struct Readiness {
  bool ok = true;  // false: the poll itself failed, errno in error
  int error = 0;
  bool readable = false;  // data, end of stream or a pending error to be read
  bool writable = false;
  bool failed = false;  // POLLERR, POLLHUP or POLLNVAL
};
Readiness PollNow(int fd, bool want_read, bool want_write);

// The socket's pending error (SO_ERROR), 0 when none.
int PendingError(int fd);

bool SetNonBlocking(int fd);
// Non-blocking, keep-alive when asked, receive buffer enlarged when asked. The size the
// client buffers per receive goes to receive_size (at least 4096): the size the kernel
// reports for the socket, which may be less than asked for.
bool ApplyOptions(int fd, const SocketOptions& options, std::size_t& receive_size);
// Lingering on with time 0 (the peer sees a reset) or off, then close.
void CloseSocket(int fd, bool abortive);

// "a.b.c.d/port".
std::string PeerNameText(const sockaddr_in& address);

}  // namespace pagora::socket_calls
