// What the virtual inserter card puts on air, one video field at a time, and the
// interface of the outputs that record it (T42 stream, MPEG-TS). Outputs are called on
// the card's own thread, never on the generator thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "inserter/driver_requests.h"

namespace pagora {

struct AirLine {
  std::uint16_t line = 0;  // VBI line number (6..22 first field, 318..335 second)
  std::array<std::uint8_t, driver::kSlotSize> slot{};  // run-in, framing code, packet

  // A slot of 45 zero bytes is a blank line; a packet begins with the clock run-in.
  bool carries_packet() const { return slot[0] == 0x55 && slot[1] == 0x55; }
  const std::uint8_t* packet() const { return slot.data() + 3; }
};

struct AirField {
  std::uint64_t index = 0;   // fields since inserting started; even indexes are first fields
  std::int64_t time_ns = 0;  // nominal air time since inserting started
  bool first_field = true;
  bool underflow = false;  // no field was queued when this one was due: it went out blank
  std::size_t line_count = 0;
  std::array<AirLine, driver::kMaxSlots> lines{};
};

class CardOutput {
 public:
  virtual ~CardOutput() = default;
  virtual void WriteField(const AirField& field) = 0;
  // Its writes wait for a reader that can still take them: the reader paces the card
  // (Clock=Output).
  virtual bool Paces() const { return false; }
  // Any thread: on, a write waiting for its reader gives up and so do later ones, until
  // it is off again (the card stops inserting).
  virtual void Interrupt(bool /*on*/) {}
};

}  // namespace pagora
