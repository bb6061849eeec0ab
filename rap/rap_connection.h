// One data service client of the RAP server: its session on a RAP service and the
// packets of a Write that is held until it fits. The endpoint (RawPacketNetServer) turns
// the client's frames into Open and Write calls; the connection answers through it.
// Main thread only.
//
// The open service is kept by name and looked up among the RAP handlers at every use, so
// removing the service while a client holds it leaves nothing dangling: the client's next
// Write is answered "Invalid stream id" and a held Write is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

class EnhancedPacketManager;
class NetClientNotify;
class RAPHandler;
class RawPacketNetServer;
class UserDatabase;

// What the endpoint reports to its connection.
class RawPacketCommNotify {
 public:
  virtual ~RawPacketCommNotify() = default;
  virtual void Open(std::string_view user, std::string_view password, std::string_view service) {
    (void)user, (void)password, (void)service;
  }
  virtual void Write(std::span<const std::uint8_t> bytes, std::uint32_t count) {
    (void)bytes, (void)count;
  }
  virtual void CommError(std::uint32_t code) { (void)code; }
  // The client's connection ended: an IO/Net code + 100.
  virtual void Terminated(std::uint32_t code) { (void)code; }
};

class RAPConnection final : public RawPacketCommNotify {
 public:
  RAPConnection(EnhancedPacketManager& packets, const UserDatabase& users, std::uint32_t now);
  ~RAPConnection() override;
  RAPConnection(const RAPConnection&) = delete;
  RAPConnection& operator=(const RAPConnection&) = delete;

  // The notify object to hand to the listener's AcceptClient.
  NetClientNotify& SocketNotify();
  void TimeSlice(std::uint32_t now);
  bool IsAlive() const { return alive_; }
  // Ends the connection (the next server time slice destroys it).
  void Close();
  // The open service, or null (none opened, or removed since).
  RAPHandler* Service() const;
  std::size_t PendingPackets() const { return pending_count_; }

  // RawPacketCommNotify.
  void Open(std::string_view user, std::string_view password, std::string_view service) override;
  void Write(std::span<const std::uint8_t> bytes, std::uint32_t count) override;
  void CommError(std::uint32_t code) override;
  void Terminated(std::uint32_t code) override;

 private:
  std::string ServiceNameOrUnknown() const;

  std::vector<std::uint8_t> pending_;
  std::uint32_t pending_count_ = 0;
  EnhancedPacketManager& packets_;
  const UserDatabase& users_;
  std::string service_;  // the open service's name, empty when none
  std::unique_ptr<RawPacketNetServer> endpoint_;
  bool alive_ = true;
  std::uint32_t created_ = 0;
};

}  // namespace pagora
