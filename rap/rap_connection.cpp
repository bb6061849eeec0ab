#include "rap/rap_connection.h"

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

RAPConnection::RAPConnection(EnhancedPacketManager& packets, const UserDatabase& users,
                             std::uint32_t now)
    : packets_(packets),
      users_(users),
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

void RAPConnection::TimeSlice(std::uint32_t now) {
  if (!alive_) return;
  if (pending_count_ > 0) {
    RAPHandler* handler = Service();
    if (handler == nullptr) {
      pending_.clear();
      pending_count_ = 0;
      endpoint_->SendReply(kRAPInvalidStream);
    } else if (handler->PutPackets(pending_)) {
      pending_.clear();
      pending_count_ = 0;
      endpoint_->SendReply(kRAPOk);
    }
  }
  if (service_.empty() && TickDiff(now, created_) >= RAPNetServer::kOpenTimeout) {
    endpoint_->Terminate(kIONetOk);  // Terminated clears the alive flag
    return;
  }
  endpoint_->Poll();
}

void RAPConnection::Close() {
  if (alive_) endpoint_->Terminate(kIONetOk);
  alive_ = false;
}

void RAPConnection::Open(std::string_view user, std::string_view password,
                         std::string_view service) {
  const UserDatabase::LogonResult logon = users_.CheckLogon(user, password);
  if (logon.code == msg::kUnknownUser) {
    endpoint_->SendReply(kRAPInvalidUser);
    return;
  }
  if (logon.code != 0) {
    endpoint_->SendReply(kRAPInvalidPassword);
    return;
  }
  EnhancedPacketHandler* handler = packets_.FindHandler(service);
  RAPHandler* rap = handler != nullptr ? RAPHandler::Find(handler->Name()) : nullptr;
  if (rap == nullptr || rap != handler) {
    endpoint_->SendReply(kRAPInvalidStream);
    return;
  }
  service_ = rap->Name();
  pending_.clear();
  pending_count_ = 0;
  endpoint_->SendReply(kRAPOk);
  LogMessage(msg::kRapSessionOpened)
      .AddArgument(service_)
      .AddArgument(user.empty() ? std::string_view("?") : user);
}

void RAPConnection::Write(std::span<const std::uint8_t> bytes, std::uint32_t count) {
  RAPHandler* handler = Service();
  if (handler == nullptr) {
    endpoint_->SendReply(service_.empty() ? kRAPNotLoggedOn : kRAPInvalidStream);
    return;
  }
  // A held Write, a count that can never fit, or fewer bytes than the count says.
  if (pending_count_ > 0 || count >= handler->Capacity() ||
      bytes.size() < std::size_t{count} * kPacketSize) {
    endpoint_->SendReply(kRAPWriteError);
    return;
  }
  if (count == 0) {
    endpoint_->SendReply(kRAPOk);
    return;
  }
  const auto packets = bytes.first(std::size_t{count} * kPacketSize);
  if (handler->PutPackets(packets)) {
    endpoint_->SendReply(kRAPOk);
    return;
  }
  pending_.assign(packets.begin(), packets.end());
  pending_count_ = count;
}

void RAPConnection::CommError(std::uint32_t code) {
  LogMessage(msg::kRapCommunicationError)
      .AddArgument(ServiceNameOrUnknown())
      .AddArgument(RAPResultText(code));
}

void RAPConnection::Terminated(std::uint32_t code) {
  LogMessage(msg::kRapConnectionTerminated, EventType::kInformation, msg::kCategoryCommunication)
      .AddArgument(ServiceNameOrUnknown())
      .AddArgument(RAPResultText(code));
  alive_ = false;
}

}  // namespace pagora
