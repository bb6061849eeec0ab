// The RAP protocol endpoint of one client connection: decodes Open and Write objects from
// the client's frames and reports them to its RawPacketCommNotify, and sends Reply
// objects. Objects of other types, and frames that do not decode, are dropped without a
// reply; a frame over the maximum size is reported (FrameTooLarge) and dropped. Main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pagora {

class NetClientNotify;
class RawPacketCommNotify;

class RawPacketCommServer {
 public:
  virtual ~RawPacketCommServer() = default;
  virtual bool IsReady() const = 0;
  virtual void Poll() = 0;
  virtual void SendReply(std::uint32_t code) = 0;
};

class RawPacketNetServerPrivate;

class RawPacketNetServer final : public RawPacketCommServer {
 public:
  RawPacketNetServer(RawPacketCommNotify& connection, std::size_t max_frame_size);
  ~RawPacketNetServer() override;

  NetClientNotify& SocketNotify();
  bool IsReady() const override;
  void Poll() override;
  void SendReply(std::uint32_t code) override;
  // Closes the client's connection; the connection hears Terminated.
  void Terminate(std::uint32_t io_net_code);

 private:
  std::unique_ptr<RawPacketNetServerPrivate> d_;
};

}  // namespace pagora
