// A message connection: protocol objects over one connected stream socket. Each object
// sent is BER-encoded into one SLIP frame (escaped while it is encoded); each received
// frame is decoded into the objects it holds, which go to the owning protocol through
// IO_NetClientNotify. Driven by Poll from the protocol server's time slice; the socket's
// events arrive from within that Poll. Main thread only. The protocol may Terminate the
// connection from within a notification, but destroys it only outside of them.
//
// Sending: one frame is on its way at a time; SendObject while a frame is being sent
// puts the new frame in a bounded queue behind it (kMaxQueuedFrames), so the frame in
// flight is never touched and frames leave in the order they were given. The protocol
// servers ask IsIdle before sending; only the text replies of configuration commands
// are sent without asking, which is what the queue is for.
//
// Receiving: a frame longer than the maximum frame size is dropped and the connection
// goes on with the next frame (see kMaxReceivedFrameSize); the objects complete in the
// part kept up to the maximum are delivered, then the protocol learns of the cut
// (FrameCut, then FrameDropped), so that it can answer a sender that would otherwise
// wait in vain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "transport/io_object_collector.h"
#include "transport/io_object_encoder.h"
#include "transport/io_object_generator.h"
#include "transport/io_output_object.h"
#include "transport/large_buffer.h"
#include "transport/net_client.h"
#include "transport/slip_decoder.h"

namespace pagora {

// Implemented by the protocol that owns a connection.
class IO_NetClientNotify {
 public:
  virtual ~IO_NetClientNotify() = default;
  virtual void Connected() {}
  // A frame is about to be decoded.
  virtual void FrameReceived() {}
  // A decoded object; the default destroys it.
  virtual void ObjectReceived(std::unique_ptr<IO_InputObject> object) { object.reset(); }
  // The decoding of the frame has ended.
  virtual void FrameDone() {}
  // A received frame outgrew the maximum frame size (`limit`) and is dropped from here
  // on. The objects complete in its kept part have been delivered before (ObjectReceived);
  // `type` is the type number of the object the limit cut, 0 when that part is no
  // object of a known type. The protocol may send or Terminate from here.
  virtual void FrameCut(std::uint32_t type, std::size_t limit) {
    static_cast<void>(type);
    static_cast<void>(limit);
  }
  // Then, unless the connection was terminated: the frame is being dropped (the rest of
  // it is skipped up to its END). The protocol may send from here, but not Terminate.
  virtual void FrameDropped() {}
  // The connection ended with an IO/Net code (0: the peer closed normally).
  virtual void Terminated(std::uint32_t code) { (void)code; }
};

class IO_NetClient : public NetClientNotify, private SLIP_DecoderNotify {
 public:
  enum class State { kNotConnected = 0, kIdle = 1, kSending = 2 };

  // Largest received frame kept (unescaped bytes). The largest thing a peer sends is a
  // page set. A receiver tells the subpages of a set apart only by the 13-bit subcode,
  // so a set holds at most 8192 subpages (the page set decoders refuse more), and the largest
  // subpage on the wire (rows 0 to 25, the 48 enhancement packets X/26 to X/28 and its timing part)
  // encodes to about 3.6 KB, under 4096 bytes. 8192 x 4096 bytes, plus one block for the command
  // around the set, carries any page set; a peer that never sends END is cut off there.
  static constexpr std::size_t kMaxReceivedFrameSize = 8192 * 4096 + 4096;
  // Frames waiting behind the one being sent.
  static constexpr std::size_t kMaxQueuedFrames = 16;
  // Blocks sent per Poll at most, so that a fast peer taking a large frame still lets
  // the main loop go round.
  static constexpr int kMaxBlocksPerPoll = 64;

  IO_NetClient(IO_NetClientNotify& protocol, IO_ObjectGenerator& generator,
               std::size_t max_frame_size = kMaxReceivedFrameSize);
  ~IO_NetClient() override;  // frees both buffers, does not notify
  IO_NetClient(const IO_NetClient&) = delete;
  IO_NetClient& operator=(const IO_NetClient&) = delete;

  // The notify object to hand to the listener's AcceptClient (or to a client socket).
  NetClientNotify& SocketNotify() { return *this; }

  // Encodes the object into a frame. Idle: it is the next frame to go; sending: it is
  // queued behind. False, with nothing changed, when not connected or the queue is full.
  // Nothing is sent before the next Poll.
  bool SendObject(IO_OutputObject& object);
  void Poll();
  // Sends what waits as far as the socket takes it at once, reading nothing (for a
  // protocol that holds back its peer's input for a while).
  void PollSending();
  bool IsIdle() const { return state_ == State::kIdle; }
  // Closes the connection and reports the IO/Net code to the protocol.
  void Terminate(std::uint32_t code);

  // The socket, from Connected on (for its PeerName).
  NetClient* Socket() const { return socket_; }
  std::string PeerName() const { return socket_ != nullptr ? socket_->PeerName() : ""; }
  State GetState() const { return state_; }
  std::size_t QueuedFrames() const { return queue_.size(); }
  std::size_t DroppedFrames() const { return dropped_frames_; }
  // Bytes of the frame being sent that have not gone to the socket yet.
  std::size_t SendBacklog() const { return send_cursor_.Left(); }
  // Memory held by the connection's buffers, in bytes (for monitoring).
  std::size_t BufferBytes() const;
  // The largest received frame kept from now on; the frame being received is held to
  // it as well. A server raises it once its client has logged on.
  void SetMaxFrameSize(std::size_t size) { slip_.SetMaxFrameSize(size); }
  std::size_t MaxFrameSize() const { return slip_.MaxFrameSize(); }

 private:
  using Buffer = LargeBuffer<char, 4096>;

  // NetClientNotify: the socket's events.
  void Connected() override;
  void DataReceived(std::span<const char> bytes) override;
  void Disconnected(NetError error) override;
  // SLIP_DecoderNotify: the frames.
  void FrameEnd() override;
  bool FrameOverflow() override;

  void PollSocket(bool receive);
  void EncodeFrame(IO_OutputObject& object, Buffer& out);
  void StartSending();
  void ClearSending();

  IO_NetClientNotify& protocol_;
  IO_ObjectGenerator& generator_;
  IO_ObjectEncoder encoder_;
  State state_ = State::kNotConnected;
  NetClient* socket_ = nullptr;
  Buffer send_buffer_;
  Buffer::Cursor send_cursor_;
  std::deque<Buffer> queue_;
  Buffer receive_buffer_;
  SLIP_Decoder slip_;
  std::size_t dropped_frames_ = 0;
  std::uint32_t terminations_ = 0;  // lets a decoding loop notice a Terminate
};

namespace io_net_client_detail {
template <class G>
struct GeneratorHolder {
  G generator;
};
}  // namespace io_net_client_detail

// A message connection that owns its protocol's generator (a class G derived from
// IO_ObjectGenerator that registers the protocol's collectors).
template <class G>
class IO_NetClientTemplate : private io_net_client_detail::GeneratorHolder<G>, public IO_NetClient {
 public:
  explicit IO_NetClientTemplate(IO_NetClientNotify& protocol,
                                std::size_t max_frame_size = kMaxReceivedFrameSize)
      : IO_NetClient(protocol, this->generator, max_frame_size) {}

  G& Generator() { return this->generator; }
};

}  // namespace pagora
