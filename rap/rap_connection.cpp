#include "rap/rap_connection.h"

#include <algorithm>

#include "access/user_database.h"
#include "app/log_message.h"
#include "platform/clock.h"
#include "rap/rap_handler.h"
#include "rap/rap_net_server.h"
#include "rap/rap_objects.h"
#include "rap/raw_packet_net_server.h"
#include "teletext/enhanced_packet_manager.h"
#include "transport/io_net_code.h"

namespace pagora {
namespace {

constexpr std::string_view kServerName = "RAPNet";

// "10.0.0.1/5000" names the address 10.0.0.1: one peer for every port it connects from,
// as on the editorial port.
std::string AddressOf(std::string_view peer) {
  return std::string(peer.substr(0, peer.find('/')));
}

// True once the tick count `due` has come (a due time in the past reads as a huge
// difference the other way).
bool Reached(std::uint32_t now, std::uint32_t due) {
  return static_cast<std::int32_t>(now - due) >= 0;
}

}  // namespace

RAPConnection::RAPConnection(EnhancedPacketManager& packets, UserDatabase& users,
                             RAPCounters& counters, std::string peer, std::uint32_t now)
    : packets_(packets),
      users_(users),
      counters_(counters),
      peer_(std::move(peer)),
      address_(AddressOf(peer_)),
      endpoint_(std::make_unique<RawPacketNetServer>(*this, RAPNetServer::kMaxFrameSize)),
      created_(now) {}

RAPConnection::~RAPConnection() = default;

NetClientNotify& RAPConnection::SocketNotify() {
  return endpoint_->SocketNotify();
}

RAPHandler* RAPConnection::Service() const {
  if (service_.empty()) return nullptr;
  // Only a handler the packet manager still holds: a removed service is gone.
  RAPHandler* handler = RAPHandler::Find(service_);
  if (handler == nullptr || packets_.FindHandler(service_) != handler) return nullptr;
  return handler;
}

std::string RAPConnection::ServiceNameOrUnknown() const {
  return service_.empty() ? std::string("?") : service_;
}

void RAPConnection::Reply(std::uint32_t code, std::uint32_t hold, bool open) {
  if (!alive_) return;
  if (hold == 0 && answers_.empty()) {
    endpoint_->SendReply(code);
    return;
  }
  if (answers_.size() >= kMaxQueuedAnswers) {
    Close("more than " + std::to_string(kMaxQueuedAnswers) + " requests waiting for their answers");
    return;
  }
  answers_.push_back({Clock::Now().TickCount() + hold, code, open});
}

void RAPConnection::SendDueAnswers(std::uint32_t now) {
  while (alive_ && !answers_.empty() && Reached(now, answers_.front().due)) {
    const std::uint32_t code = answers_.front().code;
    answers_.pop_front();
    endpoint_->SendReply(code);
  }
}

void RAPConnection::RefuseWrite() {
  ++counters_.writes_refused;
  Reply(kRAPWriteError);
}

void RAPConnection::RetryPendingWrite() {
  if (pending_count_ == 0) return;
  RAPHandler* handler = Service();
  if (handler == nullptr) {
    pending_.clear();
    pending_count_ = 0;
    Reply(kRAPInvalidStream);
  } else if (pending_count_ >= handler->Capacity()) {
    // The buffer shrank (or another service was opened) below the held Write: it can
    // never be taken.
    pending_.clear();
    pending_count_ = 0;
    RefuseWrite();
  } else if (handler->PutPackets(pending_)) {
    pending_.clear();
    pending_count_ = 0;
    Reply(kRAPOk);
  }
}

void RAPConnection::TimeSlice(std::uint32_t now) {
  if (!alive_) return;
  RetryPendingWrite();
  SendDueAnswers(now);
  // While an answer is held nothing more is read, and the open time-out waits for it.
  if (!alive_ || !answers_.empty()) return;
  if (service_.empty() && TickDiff(now, created_) >= RAPNetServer::kOpenTimeout) {
    Close("no session opened within " + std::to_string(RAPNetServer::kOpenTimeout / 1000) +
          " s");
    return;
  }
  endpoint_->Poll();
}

void RAPConnection::Close(std::string_view reason) {
  if (!alive_) return;
  close_reason_ = reason;
  endpoint_->Terminate(kIONetOk);  // Terminated logs the reason and clears the alive flag
  alive_ = false;
}

void RAPConnection::Open(std::string_view user, std::string_view password,
                         std::string_view service) {
  if (std::any_of(answers_.begin(), answers_.end(), [](const Answer& a) { return a.open; })) {
    Close("a second Open before the answer to the first");
    return;
  }
  LogonThrottle& throttle = users_.logon_throttle();
  const std::uint32_t hold = throttle.AttemptDelay(address_);
  const UserDatabase::LogonResult logon = users_.CheckLogon(user, password);
  if (logon.code != msg::kNoError || logon.user == nullptr) {
    // Unknown user and wrong password get the same answer: it tells no name.
    ++counters_.logons_refused;
    const LogonThrottle::Refusal refusal = throttle.Refused(address_);
    if (refusal.log) {
      LogMessage(msg::kRapLogonRefused)
          .AddArgument(kServerName)
          .AddArgument(address_)
          .AddArgument(user)
          .AddArgument(logon.code == msg::kWrongPassword ? "wrong password" : "unknown user")
          .AddArgument(std::to_string(refusal.count));
    }
    Reply(kRAPInvalidUser, hold, true);
    return;
  }
  throttle.Accepted(address_);
  if (!logon.user->MayOpenRapService(service)) {
    ++counters_.opens_denied;
    LogMessage(msg::kRapServiceDenied)
        .AddArgument(kServerName)
        .AddArgument(logon.user->name)
        .AddArgument(address_)
        .AddArgument(service);
    Reply(kRAPAccessDenied, hold, true);
    return;
  }
  EnhancedPacketHandler* handler = packets_.FindHandler(service);
  RAPHandler* rap = handler != nullptr ? RAPHandler::Find(handler->Name()) : nullptr;
  if (rap == nullptr || rap != handler) {
    Reply(kRAPInvalidStream, hold, true);
    return;
  }
  // A held Write stays: it goes to the service opened now.
  service_ = rap->Name();
  ++counters_.sessions_opened;
  Reply(kRAPOk, hold, true);
  LogMessage(msg::kRapSessionOpened)
      .AddArgument(service_)
      .AddArgument(user.empty() ? std::string_view("?") : user);
}

void RAPConnection::Write(std::span<const std::uint8_t> bytes, std::uint32_t count) {
  RAPHandler* handler = Service();
  if (handler == nullptr) {
    Reply(service_.empty() ? kRAPNotLoggedOn : kRAPInvalidStream);
    return;
  }
  // A held Write, a count that can never fit or that no frame carries, or fewer bytes
  // than the count says.
  if (pending_count_ > 0 || count >= handler->Capacity() ||
      count > RAPNetServer::kMaxPacketsPerWrite ||
      bytes.size() < std::size_t{count} * kPacketSize) {
    RefuseWrite();
    return;
  }
  if (count == 0) {
    Reply(kRAPOk);
    return;
  }
  const auto packets = bytes.first(std::size_t{count} * kPacketSize);
  if (handler->PutPackets(packets)) {
    Reply(kRAPOk);
    return;
  }
  pending_.assign(packets.begin(), packets.end());
  pending_count_ = count;
}

void RAPConnection::FrameTooLarge() {
  ++counters_.writes_too_large;
  LogMessage(msg::kRapWriteTooLarge)
      .AddArgument(kServerName)
      .AddArgument(peer_)
      .AddArgument(std::to_string(RAPNetServer::kMaxPacketsPerWrite));
  RefuseWrite();
}

void RAPConnection::CommError(std::uint32_t code) {
  LogMessage(msg::kRapCommunicationError)
      .AddArgument(ServiceNameOrUnknown())
      .AddArgument(RAPResultText(code));
}

void RAPConnection::Terminated(std::uint32_t code) {
  LogMessage(msg::kRapConnectionTerminated, EventType::kInformation, msg::kCategoryCommunication)
      .AddArgument(ServiceNameOrUnknown())
      .AddArgument(close_reason_.empty() ? RAPResultText(code) : close_reason_);
  alive_ = false;
}

}  // namespace pagora
