#include "transport/io_net_client.h"

#include <cstring>

#include "transport/ber_decoder.h"
#include "transport/io_net_code.h"
#include "transport/slip_encoder.h"

namespace pagora {
namespace {

// The received frame as the BER decoder reads it, block by block.
class FrameSource final : public BER_ByteSource {
 public:
  explicit FrameSource(const LargeBuffer<char, 4096>& frame) : cursor_(frame.Begin()) {}

  bool ReadByte(std::uint8_t& byte) override {
    if (cursor_.AtEnd()) return false;
    byte = static_cast<std::uint8_t>(cursor_.Next());
    return true;
  }
  std::size_t Remaining() const override { return cursor_.Left(); }
  std::size_t Consumed() const override { return cursor_.Consumed(); }
  bool ReadBytes(std::span<std::uint8_t> out) override {
    if (out.size() > Remaining()) return false;
    std::size_t done = 0;
    while (done < out.size()) {
      const auto chunk = cursor_.Chunk();
      const std::size_t n = std::min(chunk.size(), out.size() - done);
      std::memcpy(out.data() + done, chunk.data(), n);
      cursor_.Advance(n);
      done += n;
    }
    return true;
  }
  bool SkipBytes(std::size_t count) override {
    if (count > Remaining()) return false;
    cursor_.Advance(count);
    return true;
  }
  const std::uint8_t* TakeContiguous(std::size_t count) override {
    if (count > Remaining()) return nullptr;
    const auto chunk = cursor_.Chunk();
    if (chunk.size() < count) return nullptr;  // split across blocks: the decoder copies
    const auto* p = reinterpret_cast<const std::uint8_t*>(chunk.data());
    cursor_.Advance(count);
    return p;
  }

 private:
  LargeBuffer<char, 4096>::Cursor cursor_;
};

// The type number at the start of an object (a SEQUENCE whose first element is an
// INTEGER), read from its headers alone, so also from an object cut short; 0 when the
// bytes do not begin an object that way.
std::uint32_t ObjectTypeAt(BER_ByteSource& source) {
  BER_ElementHeader outer;
  if (!BER_Decoder::ReadHeader(source, outer) || outer.cls != 0 || outer.constructed == 0 ||
      outer.tag != 16) {
    return 0;
  }
  BER_ElementHeader type;
  if (!BER_Decoder::ReadHeader(source, type) || type.cls != 0 || type.constructed != 0 ||
      type.tag != 2 || type.length == 0 || type.length > 4) {
    return 0;
  }
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < type.length; ++i) {
    std::uint8_t byte = 0;
    if (!source.ReadByte(byte)) return 0;
    if (i == 0 && (byte & 0x80) != 0) return 0;  // negative
    value = (value << 8) | byte;
  }
  return value;
}

}  // namespace

IO_NetClient::IO_NetClient(IO_NetClientNotify& protocol, IO_ObjectGenerator& generator,
                           std::size_t max_frame_size)
    : protocol_(protocol), generator_(generator), slip_(receive_buffer_, *this, max_frame_size) {}

IO_NetClient::~IO_NetClient() = default;

std::size_t IO_NetClient::BufferBytes() const {
  std::size_t blocks = send_buffer_.Blocks() + receive_buffer_.Blocks();
  for (const Buffer& b : queue_) blocks += b.Blocks();
  return blocks * Buffer::kBlockSize;
}

void IO_NetClient::EncodeFrame(IO_OutputObject& object, Buffer& out) {
  SLIP_Encoder sink(out);
  sink.BeginFrame();
  encoder_.Encode(object, sink);
  sink.EndFrame();
}

bool IO_NetClient::SendObject(IO_OutputObject& object) {
  switch (state_) {
    case State::kNotConnected:
      return false;
    case State::kIdle:
      send_buffer_.Reset();
      EncodeFrame(object, send_buffer_);
      StartSending();
      return true;
    case State::kSending:
      if (queue_.size() >= kMaxQueuedFrames) return false;
      queue_.emplace_back();
      EncodeFrame(object, queue_.back());
      return true;
  }
  return false;
}

void IO_NetClient::StartSending() {
  send_cursor_ = send_buffer_.Begin();
  state_ = State::kSending;
}

void IO_NetClient::ClearSending() {
  send_buffer_.Reset();
  send_cursor_ = send_buffer_.Begin();
  queue_.clear();
}

void IO_NetClient::Poll() {
  PollSocket(true);
}

void IO_NetClient::PollSending() {
  PollSocket(false);
}

void IO_NetClient::PollSocket(bool receive) {
  if (socket_ == nullptr) return;
  for (int blocks = 0; blocks < kMaxBlocksPerPoll; ++blocks) {
    if (receive) {
      const NetError polled = socket_->Poll();
      if (polled.code != 0) {
        Terminate(polled.code + kIONetErrorOffset);
        return;
      }
    }
    if (state_ != State::kSending || !socket_->IsReady()) return;
    // The rest of the current block: a whole block while another one follows.
    const std::span<const char> piece = send_cursor_.Chunk();
    const NetError sent = socket_->Send(piece);
    if (sent.code != 0) {
      Terminate(sent.code + kIONetErrorOffset);
      return;
    }
    send_cursor_.Advance(piece.size());
    if (send_cursor_.AtEnd()) {
      if (queue_.empty()) {
        send_buffer_.Reset();
        send_cursor_ = send_buffer_.Begin();
        state_ = State::kIdle;
      } else {
        send_buffer_ = std::move(queue_.front());
        queue_.pop_front();
        StartSending();
      }
      return;
    }
  }
}

void IO_NetClient::Terminate(std::uint32_t code) {
  ++terminations_;
  ClearSending();
  state_ = State::kNotConnected;
  slip_.Reset();  // also empties the receive buffer
  receive_buffer_.Reset();
  if (socket_ != nullptr) socket_->Close();
  protocol_.Terminated(code);
}

void IO_NetClient::Connected() {
  socket_ = Client();
  ClearSending();
  slip_.Reset();
  state_ = State::kIdle;
  protocol_.Connected();
}

void IO_NetClient::DataReceived(std::span<const char> bytes) {
  if (state_ == State::kNotConnected) return;
  slip_.Decode(bytes);
}

void IO_NetClient::Disconnected(NetError error) {
  Terminate(IONetCodeFromNetError(error));
}

void IO_NetClient::FrameEnd() {
  const std::uint32_t terminations = terminations_;
  protocol_.FrameReceived();
  if (terminations != terminations_) return;
  FrameSource source(receive_buffer_);
  while (source.Remaining() > 0) {
    std::unique_ptr<IO_InputObject> object = generator_.DecodeObject(source);
    if (!object) break;  // the rest of the frame is dropped
    protocol_.ObjectReceived(std::move(object));
    // A protocol that terminates the connection here has freed the frame.
    if (terminations != terminations_) return;
  }
  protocol_.FrameDone();
}

bool IO_NetClient::FrameOverflow() {
  ++dropped_frames_;
  const std::size_t limit = slip_.MaxFrameSize();
  const std::uint32_t terminations = terminations_;
  FrameSource source(receive_buffer_);
  std::uint32_t cut_type = 0;
  while (source.Remaining() > 0) {
    const std::size_t start = source.Consumed();
    std::unique_ptr<IO_InputObject> object = generator_.DecodeObject(source);
    if (!object) {
      // The object the limit cut: its type, when it is one the generator knows.
      FrameSource cut(receive_buffer_);
      cut.SkipBytes(start);
      const std::uint32_t type = ObjectTypeAt(cut);
      if (type != 0 && generator_.FindCollector(type) != nullptr) cut_type = type;
      break;
    }
    protocol_.ObjectReceived(std::move(object));
    if (terminations != terminations_) return false;
  }
  protocol_.FrameCut(cut_type, limit);
  if (terminations != terminations_) return false;
  protocol_.FrameDropped();
  return false;
}

}  // namespace pagora
