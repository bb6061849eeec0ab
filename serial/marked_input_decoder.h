// Reads the input stream of a terminal whose line discipline marks line errors
// (termios PARMRK with INPCK, without IGNPAR, IGNBRK, BRKINT and ISTRIP):
//   FF FF    a data byte FF
//   FF 00 c  byte c arrived with a parity or framing error (c is dropped)
//   FF 00 00 a break (or a 00 with such an error)
// Everything else is data. Overruns are not marked in the stream; the port counts them
// separately. Pure over bytes. One owner thread.
#pragma once

#include <cstdint>

namespace pagora {

class MarkedInputDecoder {
 public:
  // The data byte that `byte` completes, or -1 when it belongs to a mark.
  int Feed(std::uint8_t byte);
  // True when a mark has been seen since the last call.
  bool TakeLineError();
  // Forgets a partial mark (after a purge).
  void Reset() { state_ = State::kData; }

 private:
  enum class State { kData, kAfterFF, kAfterFF00 };
  State state_ = State::kData;
  bool line_error_ = false;
};

}  // namespace pagora
