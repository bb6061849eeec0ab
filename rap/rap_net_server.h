// The RAP server: listens on the "RAPCommunication" address and keeps one RAPConnection
// per accepted data service client. A client opens a session on a RAP service with a
// user's logon, then writes packets into the service's ring; a Write that does not fit
// is held and answered once it fits. Everything runs in the main loop's thread, from
// TimeSlice.
//
// Hostile peers: at most MaxConnections() clients at once (more are accepted and closed
// at once, with a message); a received frame is bounded (kMaxFrameSize), so a Write
// carries at most kMaxPacketsPerWrite packets and a larger one is answered 6 and
// logged; a client that has not opened a session within kOpenTimeout is closed; the
// answers to Opens are held back by the user database's LogonThrottle, per client
// address. Each connection thus holds bounded memory whatever its peer sends, and
// nothing here touches the field pass except the ring's put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rap/rap_connection.h"
#include "transport/net_server.h"
#include "transport/stream_socket_server.h"

namespace pagora {

class EnhancedPacketManager;
class UserDatabase;

class RAPNetServer final : public NetServerNotify {
 public:
  static constexpr std::size_t kDefaultMaxConnections = 16;
  static constexpr std::size_t kMaxFrameSize = 256 * 1024;
  // The packets of the largest Write: with the object's own bytes (under 64) it fits
  // kMaxFrameSize. A "Max Buffer Size" above this is filled by several Writes.
  static constexpr std::uint32_t kMaxPacketsPerWrite = (kMaxFrameSize - 64) / 42;
  static constexpr std::uint32_t kOpenTimeout = 30000;  // ms
  static constexpr int kAcceptsPerPass = 16;

  RAPNetServer(EnhancedPacketManager& packets, UserDatabase& users);
  ~RAPNetServer() override;
  RAPNetServer(const RAPNetServer&) = delete;
  RAPNetServer& operator=(const RAPNetServer&) = delete;

  // Listens; false with message 24 when the address or port cannot be used.
  bool Start(std::string_view address, std::uint16_t port);
  // Why Start failed: result, address, port and the system's reason.
  const std::string& StartFailure() const { return failure_; }
  void TimeSlice();

  void SetMaxConnections(std::size_t count) { max_connections_ = count; }
  std::size_t MaxConnections() const { return max_connections_; }
  std::size_t ConnectionCount() const { return connections_.size(); }
  // The listening port (useful when started on port 0), 0 when not listening.
  std::uint16_t LocalPort() const;
  // Counted since the start: sessions, refused logons and opens, refused Writes.
  const RAPCounters& Counters() const { return counters_; }
  // Connections whose next answer is held back by the logon throttle.
  std::size_t HeldAnswers() const;

  // NetServerNotify.
  void ClientConnected() override;
  void ListenerTerminated(NetError error) override;

 private:
  EnhancedPacketManager& packets_;
  UserDatabase& users_;
  RAPCounters counters_;
  std::unique_ptr<StreamSocketServer> listener_;
  std::vector<std::unique_ptr<RAPConnection>> connections_;
  std::size_t max_connections_ = kDefaultMaxConnections;
  std::uint64_t clients_offered_ = 0;  // ClientConnected calls, to tell a Poll that accepted
  std::string failure_;
};

}  // namespace pagora
