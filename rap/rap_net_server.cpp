#include "rap/rap_net_server.h"

#include <algorithm>

#include "app/log_message.h"
#include "platform/clock.h"
#include "rap/rap_connection.h"

namespace pagora {
namespace {
constexpr std::string_view kServerName = "RAPNet";
}  // namespace

RAPNetServer::RAPNetServer(EnhancedPacketManager& packets, UserDatabase& users)
    : packets_(packets), users_(users) {}

RAPNetServer::~RAPNetServer() {
  for (auto& connection : connections_) connection->Close("server shut down");
  connections_.clear();
  listener_.reset();
}

bool RAPNetServer::Start(std::string_view address, std::uint16_t port) {
  listener_ = std::make_unique<StreamSocketServer>(this);
  const NetError error = listener_->Listen(address, port);
  if (!error.Ok()) {
    failure_ = StreamSocketServer::ListenFailureText(error, listener_->ListenErrno(), address, port);
    LogMessage(msg::kListenError).AddArgument(kServerName).AddArgument(failure_);
    return false;
  }
  return true;
}

std::uint16_t RAPNetServer::LocalPort() const {
  return listener_ != nullptr && listener_->IsListening() ? listener_->LocalPort() : 0;
}

std::size_t RAPNetServer::HeldAnswers() const {
  return static_cast<std::size_t>(std::count_if(connections_.begin(), connections_.end(),
                                                [](const auto& c) { return c->AnswerHeld(); }));
}

void RAPNetServer::TimeSlice() {
  // Each Poll accepts at most one client; a few per pass take a burst in quickly.
  for (int i = 0; i < kAcceptsPerPass && listener_ != nullptr && listener_->IsListening(); ++i) {
    const std::uint64_t offered = clients_offered_;
    const NetError error = listener_->Poll();
    if (!error.Ok()) {
      LogMessage(msg::kListenServerDriveError)
          .AddArgument(kServerName)
          .AddArgument(NetErrorText(error));
      break;
    }
    if (clients_offered_ == offered) break;
  }
  const std::uint32_t now = Clock::Now().TickCount();
  for (auto& connection : connections_) {
    if (connection->IsAlive()) connection->TimeSlice(now);
  }
  std::erase_if(connections_, [](const auto& c) { return !c->IsAlive(); });
}

void RAPNetServer::ClientConnected() {
  ++clients_offered_;
  const std::string peer = listener_->PendingPeerName();
  auto connection =
      std::make_unique<RAPConnection>(packets_, users_, counters_, peer, Clock::Now().TickCount());
  const NetError error = listener_->AcceptClient(connection->SocketNotify());
  if (!error.Ok()) {
    LogMessage(msg::kAcceptFailed).AddArgument(kServerName).AddArgument(NetErrorText(error));
    return;
  }
  if (connections_.size() >= max_connections_) {
    const std::string reason = "too many connections (at most " + std::to_string(max_connections_) + ")";
    LogMessage(msg::kAcceptFailed).AddArgument(kServerName).AddArgument(peer + ": " + reason);
    connection->Close(reason);
    return;
  }
  LogMessage(msg::kRapClientConnected).AddArgument(kServerName).AddArgument(peer);
  connections_.push_back(std::move(connection));
}

void RAPNetServer::ListenerTerminated(NetError error) {
  LogMessage(msg::kRapConnectionTerminated, EventType::kError, msg::kCategoryCommunication)
      .AddArgument(kServerName)
      .AddArgument(NetErrorText(error));
}

}  // namespace pagora
