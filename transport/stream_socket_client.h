// A non-blocking TCP client socket driven by Poll from the main loop: it connects (with
// a time-out), receives into its buffer and reports through its NetClientNotify, and
// keeps at most one block of unsent bytes so that a slow peer never stalls the caller.
// Every readiness test is a zero-time-out poll. Main thread only. The notify object may
// close the client from within a notification, but must not destroy it there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/timer.h"
#include "transport/net_client.h"
#include "transport/socket_options.h"
#include "transport/socket_system.h"

namespace pagora {

class StreamSocketClient final : public NetClient {
 public:
  enum class State { kClosed = 0, kConnecting = 1, kConnected = 2, kUnsent = 3 };
  // The most bytes one Poll receives: a fast peer must not hold the main loop, which
  // serves the other links, the repository and the console too. What is left waits in
  // the socket for the next pass.
  static constexpr std::size_t kMaxReceivePerPoll = 64 * 1024;

  explicit StreamSocketClient(NetClientNotify* notify);
  ~StreamSocketClient() override;  // closes without notifying

  // Starts a non-blocking connect; Poll reports its end (Connected, or 3 / 4).
  NetError Connect(std::string_view host, std::uint16_t port, std::uint32_t timeout_ms,
                   const SocketOptions* options = nullptr);
  // Takes over a connected socket (from the listener): options first, then state 2 and
  // Connected(). On failure (7) the socket stays with the caller.
  NetError Adopt(int fd, std::string peer_name, const SocketOptions& options);

  NetError Poll() override;
  NetError Send(std::span<const char> bytes) override;
  NetError Close() override;
  bool IsReady() const override { return state_ == State::kConnected; }
  bool IsConnected() const override {
    return state_ == State::kConnected || state_ == State::kUnsent;
  }
  std::string PeerName() const override { return peer_name_; }

  State GetState() const { return state_; }
  // The system's reason (an errno value) why the last connect failed: ECONNREFUSED,
  // EHOSTUNREACH, ETIMEDOUT for the time-out, ...; 0 when it did not fail.
  int ConnectErrno() const { return connect_errno_; }
  std::size_t UnsentCount() const { return unsent_.size() - unsent_sent_; }
  std::size_t ReceiveBufferSize() const { return receive_buffer_.size(); }

 private:
  void Release();              // closes the socket (per the hard-close option) and frees buffers
  void Drop(NetError reason);  // Release, then Disconnected(reason)
  NetError PollConnecting();
  NetError Receive();
  NetError SendUnsent();

  SocketSystem system_;
  int fd_ = -1;
  State state_ = State::kClosed;
  bool hard_close_ = false;
  std::string peer_name_;
  TIMEDELAYM connect_timer_{1};
  std::vector<char> receive_buffer_;
  bool delivering_ = false;  // inside DataReceived
  std::vector<char> unsent_;
  std::size_t unsent_sent_ = 0;
  int connect_errno_ = 0;
};

}  // namespace pagora
