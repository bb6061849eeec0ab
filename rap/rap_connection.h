// One data service client of the RAP server: its session on a RAP service and the
// packets of a Write that is held until it fits. The endpoint (RawPacketNetServer) turns
// the client's frames into Open and Write calls; the connection answers through it.
// Main thread only.
//
// The open service is kept by name and looked up among the RAP handlers at every use, so
// removing the service while a client holds it leaves nothing dangling: the client's next
// Write is answered "Invalid stream id" and a held Write is dropped.
//
// Every request is answered, in the order received. An Open is a logon: its answer is
// held as long as the user database's LogonThrottle says for the client's address, and
// every later answer waits behind it; while an answer is held, nothing more is read
// from the client (so a guesser cannot queue attempts), and the open time-out waits.
// A second Open while the answer to one is held closes the connection. A held Write
// stays held across a re-Open (it then goes to the newly opened service)
// and is answered 6 as soon as the open service's buffer can never take it.
#pragma once

#include <cstdint>
#include <deque>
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
  // A received frame is over the frame bound and is dropped: only a Write makes one.
  virtual void FrameTooLarge() {}
  virtual void CommError(std::uint32_t code) { (void)code; }
  // The client's connection ended: an IO/Net code + 100.
  virtual void Terminated(std::uint32_t code) { (void)code; }
};

// What the RAP server counted since the start (for the monitor).
struct RAPCounters {
  std::uint64_t sessions_opened = 0;
  std::uint64_t logons_refused = 0;   // unknown user or wrong password
  std::uint64_t opens_denied = 0;     // good logon, service not in the user's list
  std::uint64_t writes_refused = 0;   // answered 6, oversized ones included
  std::uint64_t writes_too_large = 0; // over the frame bound
};

class RAPConnection final : public RawPacketCommNotify {
 public:
  // Requests waiting for their answer at most; a client that sends more without
  // reading its answers is closed.
  static constexpr std::size_t kMaxQueuedAnswers = 64;

  // `peer`: the client's address and port as the listener names it ("10.0.0.1/5000").
  RAPConnection(EnhancedPacketManager& packets, UserDatabase& users, RAPCounters& counters,
                std::string peer, std::uint32_t now);
  ~RAPConnection() override;
  RAPConnection(const RAPConnection&) = delete;
  RAPConnection& operator=(const RAPConnection&) = delete;

  // The notify object to hand to the listener's AcceptClient.
  NetClientNotify& SocketNotify();
  void TimeSlice(std::uint32_t now);
  bool IsAlive() const { return alive_; }
  // Ends the connection (the next server time slice destroys it); `reason` is logged.
  void Close(std::string_view reason);
  // The open service, or null (none opened, or removed since).
  RAPHandler* Service() const;
  std::size_t PendingPackets() const { return pending_count_; }
  // True while an answer is held back by the logon throttle.
  bool AnswerHeld() const { return !answers_.empty(); }

  // RawPacketCommNotify.
  void Open(std::string_view user, std::string_view password, std::string_view service) override;
  void Write(std::span<const std::uint8_t> bytes, std::uint32_t count) override;
  void FrameTooLarge() override;
  void CommError(std::uint32_t code) override;
  void Terminated(std::uint32_t code) override;

 private:
  struct Answer {
    std::uint32_t due = 0;  // tick count before which it may not go
    std::uint32_t code = 0;
    bool open = false;      // the answer to an Open
  };

  std::string ServiceNameOrUnknown() const;
  // Sends the answer now, or queues it behind a held one; `hold` ms from now at least.
  void Reply(std::uint32_t code, std::uint32_t hold = 0, bool open = false);
  void RefuseWrite();
  void SendDueAnswers(std::uint32_t now);
  void RetryPendingWrite();

  std::vector<std::uint8_t> pending_;
  std::uint32_t pending_count_ = 0;
  EnhancedPacketManager& packets_;
  UserDatabase& users_;
  RAPCounters& counters_;
  std::string peer_;
  std::string address_;   // the peer without its port: the logon throttle's key
  std::string service_;  // the open service's name, empty when none
  std::unique_ptr<RawPacketNetServer> endpoint_;
  std::deque<Answer> answers_;  // held answers and those queued behind them
  std::string close_reason_;    // set when this side closes
  bool alive_ = true;
  std::uint32_t created_ = 0;
};

}  // namespace pagora
