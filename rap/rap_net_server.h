// The RAP server: listens on the "RAPCommunication" address and keeps one RAPConnection
// per accepted data service client. A client opens a session on a RAP service with a
// user's logon, then writes packets into the service's ring; a Write that does not fit
// is held and answered once it fits. Everything runs in the main loop's thread, from
// TimeSlice.
//
// Hostile peers: at most MaxConnections() clients at once (more are accepted and closed
// at once, with a message); a received frame is bounded (kMaxFrameSize); a client that
// has not opened a session within kOpenTimeout is closed. Each connection thus holds
// bounded memory whatever its peer sends, and nothing here touches the field pass
// except the ring's put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transport/net_server.h"
#include "transport/stream_socket_server.h"

namespace pagora {

class EnhancedPacketManager;
class RAPConnection;
class UserDatabase;

class RAPNetServer final : public NetServerNotify {
 public:
  static constexpr std::size_t kDefaultMaxConnections = 16;
  // A Write of up to about 6000 packets fits in one frame.
  static constexpr std::size_t kMaxFrameSize = 256 * 1024;
  static constexpr std::uint32_t kOpenTimeout = 30000;  // ms
  static constexpr int kAcceptsPerPass = 16;

  RAPNetServer(EnhancedPacketManager& packets, const UserDatabase& users);
  ~RAPNetServer() override;
  RAPNetServer(const RAPNetServer&) = delete;
  RAPNetServer& operator=(const RAPNetServer&) = delete;

  // Listens; false with message 24 when the address or port cannot be used.
  bool Start(std::string_view address, std::uint16_t port);
  void TimeSlice();

  void SetMaxConnections(std::size_t count) { max_connections_ = count; }
  std::size_t MaxConnections() const { return max_connections_; }
  std::size_t ConnectionCount() const { return connections_.size(); }
  // The listening port (useful when started on port 0), 0 when not listening.
  std::uint16_t LocalPort() const;

  // NetServerNotify.
  void ClientConnected() override;
  void ListenerTerminated(NetError error) override;

 private:
  EnhancedPacketManager& packets_;
  const UserDatabase& users_;
  std::unique_ptr<StreamSocketServer> listener_;
  std::vector<std::unique_ptr<RAPConnection>> connections_;
  std::size_t max_connections_ = kDefaultMaxConnections;
  std::uint64_t clients_offered_ = 0;  // ClientConnected calls, to tell a Poll that accepted
};

}  // namespace pagora
