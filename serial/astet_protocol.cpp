#include "serial/astet_protocol.h"

#include <algorithm>

#include "serial/serial.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

// Checksum of bytes 0 to 41 as sent: with odd parity in its bit 7 in parity mode.
std::uint8_t Checksum(const AstetFrame& frame, bool parity_mode) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < kAstetFrameSize; ++i) sum += frame[i];
  const auto value = static_cast<std::uint8_t>(sum & 0xFFu);
  return parity_mode ? OddParity(value) : value;
}

}  // namespace

AstetFrame MakeAstetTextFrame(std::string_view text) {
  AstetFrame frame;
  frame.fill(OddParity(' '));
  frame[0] = OddParity(kAstetTextStart);
  frame[1] = OddParity(kAstetTextRow);
  const std::size_t n = std::min<std::size_t>(text.size(), kPacketDataSize);
  for (std::size_t i = 0; i < n; ++i) frame[2 + i] = OddParity(static_cast<std::uint8_t>(text[i]));
  frame[42] = Checksum(frame, true);
  return frame;
}

AstetFrame MakeAstetRowFrame(bool last, std::uint8_t row_byte,
                             std::span<const std::uint8_t, kPacketDataSize> bytes) {
  const std::uint8_t start = last ? kAstetLastRowStart : kAstetRowStart;
  const bool parity = AstetParityMode(start, row_byte);
  AstetFrame frame;
  frame[0] = OddParity(start);
  frame[1] = OddParity(row_byte);
  for (std::size_t i = 0; i < kPacketDataSize; ++i) {
    frame[2 + i] = parity ? OddParity(bytes[i]) : bytes[i];
  }
  frame[42] = Checksum(frame, parity);
  return frame;
}

AstetProtocol::AstetProtocol(AstetNotify& owner)
    : owner_(owner), ack_(OddParity(kAstetAck)), nak_(OddParity(kAstetNak)) {}

void AstetProtocol::AttachPort(Serial& port) {
  port_ = &port;
  port_->ClearRx();
  port_->ClearTx();
  EndExchange();
  phase_ = Phase::kNothing;
  naks_ = 0;
}

void AstetProtocol::DetachPort() {
  port_ = nullptr;
  EndExchange();
  state_ = State::kNoPort;
  phase_ = Phase::kNothing;
  naks_ = 0;
}

int AstetProtocol::SendText(std::string_view text) {
  if (port_ == nullptr) return kAstetNoPort;
  if (!IsIdle()) return kAstetBusy;
  frame_ = MakeAstetTextFrame(text);
  sending_page_ = receiving_page_ = false;
  phase_ = Phase::kText;
  naks_ = 0;
  SendFrame();
  reply_timer_.restart(kReplyTimeout);
  state_ = State::kWaiting;
  return kAstetOk;
}

int AstetProtocol::SendPage(const TTXPacketPage& page) {
  if (port_ == nullptr) return kAstetNoPort;
  if (!IsIdle()) return kAstetBusy;
  if (!page.IsPacketPresent(0)) return kAstetNoPage;
  page_ = page;
  packets_.Reset(page_);
  packets_.First();
  sending_page_ = true;
  SendNextRow();
  return kAstetOk;
}

int AstetProtocol::PrepareReceive() {
  if (port_ == nullptr) return kAstetNoPort;
  page_.Clear();
  page_.SetParity(ParityState::kOddParity);
  packets_.Reset(page_);
  receiving_page_ = true;
  return kAstetOk;
}

int AstetProtocol::SendAck() {
  if (port_ == nullptr) return kAstetNoPort;
  SendControl(ack_, Phase::kAck);
  return kAstetOk;
}

void AstetProtocol::SendFrame() {
  port_->ClearRx();
  port_->WriteBlock(frame_);
}

void AstetProtocol::SendControl(std::uint8_t byte, Phase phase) {
  phase_ = phase;
  port_->ClearRx();
  port_->WriteChar(byte);
}

void AstetProtocol::SendNextRow() {
  const int row = packets_.Row();
  auto row_byte = static_cast<std::uint8_t>(row);
  if (page_.Parity() == ParityState::kAsDelivered && row != 0) row_byte |= kAstetRawFlag;
  std::array<std::uint8_t, kPacketDataSize> bytes{};
  std::copy(packets_.Bytes().begin(), packets_.Bytes().end(), bytes.begin());
  const bool last = !packets_.Next();
  frame_ = MakeAstetRowFrame(last, row_byte, bytes);
  naks_ = 0;
  SendFrame();
  if (!last) {
    reply_timer_.restart(kReplyTimeout);
    state_ = State::kWaiting;
    phase_ = Phase::kRow;
  } else {
    // The state and the reply timer of the previous frame stay as they are.
    phase_ = Phase::kLastRow;
  }
}

void AstetProtocol::EndExchange() {
  state_ = State::kIdle;
  sending_page_ = receiving_page_ = false;
  count_ = 0;
}

void AstetProtocol::Fail(int code) {
  // The exchange is over whatever it was: a page half sent or half received is
  // dropped, so that the owner may answer at once and the next frame starts afresh.
  EndExchange();
  owner_.LinkError(code);
}

void AstetProtocol::Poll() {
  if (port_ == nullptr) return;
  int read = 0;
  while (port_->RxCount() > read) {
    const int c = port_->ReadChar();
    if (c < 0) break;
    ++read;
    if (state_ == State::kReceiving) {
      HandleFrameByte(static_cast<std::uint8_t>(c));
    } else {
      HandleByte(static_cast<std::uint8_t>(c));
    }
  }
  if (read > 0 && state_ == State::kReceiving) frame_timer_.restart(kFrameTimeout);
  if (state_ == State::kWaiting && reply_timer_.expired()) {
    Fail(kAstetReplyTimeout);
  } else if (state_ == State::kReceiving && frame_timer_.expired()) {
    owner_.LinkWarning(kAstetFrameTimeout);
    state_ = State::kWaiting;
    SendControl(nak_, Phase::kNak);
  }
}

void AstetProtocol::HandleByte(std::uint8_t byte) {
  if (!HasOddParity(byte)) {
    owner_.LinkWarning(kAstetParityFailed);
    SendControl(nak_, Phase::kNak);
    return;
  }
  const std::uint8_t b = StripParity(byte);
  switch (b) {
    case kAstetAck:
      switch (phase_) {
        case Phase::kText:
          // Acknowledged: a later NAK cannot ask for it again, so no answer goes twice.
          state_ = State::kIdle;
          phase_ = Phase::kNothing;
          owner_.SendDone();
          break;
        case Phase::kRow:
          owner_.PacketTransferred(0, StripParity(frame_[1]));
          SendNextRow();
          break;
        case Phase::kLastRow:
          owner_.PacketTransferred(0, StripParity(frame_[1]));
          state_ = State::kIdle;
          phase_ = Phase::kNothing;
          sending_page_ = false;
          owner_.SendDone();
          break;
        default:
          Fail(kAstetSyncError);
          break;
      }
      return;
    case kAstetRowStart:
    case kAstetLastRowStart:
    case kAstetTextStart: {
      const bool text = b == kAstetTextStart;
      if (receiving_page_ && text) receiving_page_ = false;
      if (!receiving_page_ && !text) {
        Fail(kAstetSyncError);
        return;
      }
      frame_[0] = byte;
      count_ = 1;
      received_sum_ = byte;
      parity_mode_ = true;
      frame_timer_.restart(kFrameTimeout);
      state_ = State::kReceiving;
      return;
    }
    case kAstetNak:
      if (++naks_ > kMaxNaks) {
        phase_ = Phase::kNothing;
        naks_ = 0;
        Fail(kAstetTooManyNaks);
        return;
      }
      switch (phase_) {
        case Phase::kText:
        case Phase::kRow:
        case Phase::kLastRow:
          SendFrame();
          break;
        case Phase::kAck:
          SendControl(ack_, Phase::kAck);
          break;
        default:
          Fail(kAstetSyncError);
          break;
      }
      return;
    default:
      if (state_ == State::kWaiting) Fail(kAstetSyncError);
      return;
  }
}

void AstetProtocol::HandleFrameByte(std::uint8_t byte) {
  if (count_ == kAstetFrameSize) {
    // A complete frame with an invalid row: every byte until the frame timer runs out
    // is that frame again.
    SendControl(nak_, Phase::kNak);
    owner_.LinkWarning(kAstetInvalidRow);
    return;
  }
  const bool text = StripParity(frame_[0]) == kAstetTextStart;
  bool bad = false;
  if (count_ == 1) {
    // The sender always gives the row byte odd parity; it also decides the frame's mode.
    bad = !HasOddParity(byte);
    parity_mode_ = AstetParityMode(StripParity(frame_[0]), StripParity(byte));
  } else if (count_ < kAstetFrameSize - 1) {
    bad = parity_mode_ && !HasOddParity(byte);
  } else {
    const auto sum = static_cast<std::uint8_t>(received_sum_ & 0xFFu);
    bad = parity_mode_ ? StripParity(sum) != StripParity(byte) : sum != byte;
  }
  if (bad) {
    SendControl(nak_, Phase::kNak);
    state_ = State::kWaiting;
    owner_.LinkWarning(kAstetBadPacket);
    return;
  }
  received_sum_ += byte;
  frame_[count_] = text ? StripParity(byte) : byte;
  if (++count_ == kAstetFrameSize) FrameComplete();
}

void AstetProtocol::FrameComplete() {
  const std::uint8_t start = StripParity(frame_[0]);
  if (start == kAstetTextStart) {
    state_ = State::kIdle;
    if (sending_page_) {
      owner_.PacketTransferred(0, static_cast<std::uint8_t>(packets_.Row()));
      sending_page_ = false;
      SendControl(ack_, Phase::kAck);
    }
    std::string text(frame_.begin() + 2, frame_.begin() + 42);
    text.erase(text.find_last_not_of(' ') + 1);
    owner_.TextReceived(text);
    return;
  }
  const std::uint8_t row_byte = StripParity(frame_[1]);
  const int row = row_byte & 0x1F;
  if ((row_byte & kAstetRawFlag) != 0) page_.SetParity(ParityState::kAsDelivered);
  if (row >= 28) {
    SendControl(nak_, Phase::kNak);
    owner_.LinkWarning(kAstetInvalidRow);
    return;  // stays in state 3 with the frame complete
  }
  owner_.PacketTransferred(1, row_byte);
  std::array<std::uint8_t, kPacketDataSize> bytes{};
  std::copy(frame_.begin() + 2, frame_.begin() + 42, bytes.begin());
  page_.SetPacket(row, bytes);
  const bool last = start == kAstetLastRowStart;
  if (!last) SendControl(ack_, Phase::kAck);
  state_ = State::kIdle;
  if (last) {
    receiving_page_ = false;
    owner_.PageReceived(page_);
  }
}

}  // namespace pagora
