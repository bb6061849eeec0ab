// Cuts a received byte stream into SLIP frames (RFC 1055 bytes: END C0, ESC DB, ESC_END
// DC, ESC_ESC DD) and stores each frame's unescaped bytes in a LargeBuffer. Departures
// from RFC 1055 that peers rely on: bytes before the first END are discarded, an unknown
// byte after ESC is dropped (not kept), and ESC ESC stays in the escaped state. Empty
// frames (END END) are ignored. Pure over bytes: no socket inside. One owner thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/large_buffer.h"

namespace pagora {

inline constexpr std::uint8_t kSlipEnd = 0xC0;
inline constexpr std::uint8_t kSlipEsc = 0xDB;
inline constexpr std::uint8_t kSlipEscEnd = 0xDC;
inline constexpr std::uint8_t kSlipEscEsc = 0xDD;

class SLIP_DecoderNotify {
 public:
  virtual ~SLIP_DecoderNotify() = default;
  // A frame opens; the frame buffer has just been emptied.
  virtual void FrameBegin() {}
  // A non-empty frame is complete in the frame buffer.
  virtual void FrameEnd() {}
  // The frame reached the maximum size: true keeps it growing, false drops it (the
  // decoder then hunts for the next END).
  virtual bool FrameOverflow() { return false; }
};

class SLIP_Decoder {
 public:
  enum class State { kHunting = 0, kInFrame = 1, kEscaped = 2 };

  // max_frame_size 0: no maximum.
  SLIP_Decoder(LargeBuffer<char, 4096>& frame, SLIP_DecoderNotify& notify,
               std::size_t max_frame_size = 0)
      : frame_(frame), notify_(notify), max_frame_size_(max_frame_size) {}

  // Feeds received bytes, any number at a time. Stops early when Reset is called from
  // within a notification (the rest of the bytes is dropped).
  void Decode(std::span<const char> bytes);
  // Back to hunting; the frame buffer is emptied.
  void Reset();

  State GetState() const { return state_; }
  std::size_t FrameSize() const { return count_; }
  std::size_t MaxFrameSize() const { return max_frame_size_; }
  void SetMaxFrameSize(std::size_t size) { max_frame_size_ = size; }

 private:
  void Begin();
  void StoreData(char c);

  LargeBuffer<char, 4096>& frame_;
  SLIP_DecoderNotify& notify_;
  std::size_t max_frame_size_ = 0;
  State state_ = State::kHunting;
  std::size_t count_ = 0;
  std::uint32_t resets_ = 0;  // lets Decode notice a Reset from within a notification
};

}  // namespace pagora
