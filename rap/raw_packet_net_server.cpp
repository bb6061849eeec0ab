#include "rap/raw_packet_net_server.h"

#include "rap/rap_connection.h"
#include "rap/rap_objects.h"
#include "transport/io_net_client.h"

namespace pagora {

class RawPacketNetServerPrivate final : public IO_NetClientNotify {
 public:
  RawPacketNetServerPrivate(RawPacketCommNotify& connection, std::size_t max_frame_size)
      : connection_(connection), client_(*this, max_frame_size) {}

  void Connected() override { state_ = 1; }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    auto* command = dynamic_cast<RawPacketCmd*>(object.get());
    if (command == nullptr) return;
    if (command->Type() == kRAPOpen) {
      const auto& open = static_cast<RawPacketOpenCmd&>(*command);
      connection_.Open(open.user_name, open.password, open.service_name);
    } else if (command->Type() == kRAPWrite) {
      const auto& write = static_cast<RawPacketWriteCmd&>(*command);
      connection_.Write(write.packets, write.count);
    }
  }
  void FrameDropped() override { connection_.FrameTooLarge(); }
  void Terminated(std::uint32_t code) override {
    state_ = 0;
    connection_.Terminated(code + kRAPIONetOffset);
  }

  RawPacketCommNotify& connection_;
  IO_NetClientTemplate<RawPacketCmdGenerator> client_;
  IO_RawPacketReply_NS_::OObj reply_;
  int state_ = 0;
};

RawPacketNetServer::RawPacketNetServer(RawPacketCommNotify& connection, std::size_t max_frame_size)
    : d_(std::make_unique<RawPacketNetServerPrivate>(connection, max_frame_size)) {}

RawPacketNetServer::~RawPacketNetServer() = default;

NetClientNotify& RawPacketNetServer::SocketNotify() {
  return d_->client_.SocketNotify();
}

bool RawPacketNetServer::IsReady() const {
  return d_->state_ == 1 && d_->client_.IsIdle();
}

void RawPacketNetServer::Poll() {
  d_->client_.Poll();
}

void RawPacketNetServer::SendReply(std::uint32_t code) {
  d_->reply_.SetResult(code);
  d_->client_.SendObject(d_->reply_);
}

void RawPacketNetServer::Terminate(std::uint32_t io_net_code) {
  d_->client_.Terminate(io_net_code);
}

}  // namespace pagora
