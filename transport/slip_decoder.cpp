#include "transport/slip_decoder.h"

namespace pagora {

void SLIP_Decoder::Reset() {
  state_ = State::kHunting;
  count_ = 0;
  frame_.Reset();
  ++resets_;
}

void SLIP_Decoder::Begin() {
  state_ = State::kInFrame;
  count_ = 0;
  frame_.Reset();
  notify_.FrameBegin();
}

void SLIP_Decoder::StoreData(char c) {
  if (max_frame_size_ != 0 && count_ >= max_frame_size_ && !notify_.FrameOverflow()) {
    state_ = State::kHunting;
    count_ = 0;
    frame_.Reset();
    return;
  }
  frame_.Append(c);
  ++count_;
}

void SLIP_Decoder::Decode(std::span<const char> bytes) {
  const std::uint32_t resets = resets_;
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (state_ == State::kHunting) {
      if (b == kSlipEnd) Begin();
      continue;
    }
    if (state_ == State::kEscaped) {
      state_ = State::kInFrame;
      if (b == kSlipEscEnd) {
        StoreData(static_cast<char>(kSlipEnd));
        if (resets != resets_) return;
      } else if (b == kSlipEscEsc) {
        StoreData(static_cast<char>(kSlipEsc));
        if (resets != resets_) return;
      } else if (b == kSlipEsc) {
        state_ = State::kEscaped;  // the first ESC is dropped
      }
      // An END is handled as inside a frame; any other byte after ESC is dropped.
      if (b != kSlipEnd) continue;
    }
    if (b == kSlipEnd) {
      if (count_ > 0) {  // an END right after the opening one is ignored
        notify_.FrameEnd();
        if (resets != resets_) return;
        Begin();  // the END also opens the next frame
      }
    } else if (b == kSlipEsc) {
      state_ = State::kEscaped;
    } else {
      StoreData(c);
      if (resets != resets_) return;  // an overflowing frame ended the connection
    }
  }
}

}  // namespace pagora
