#include "serial/marked_input_decoder.h"

namespace pagora {

int MarkedInputDecoder::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kData:
      if (byte == 0xFF) {
        state_ = State::kAfterFF;
        return -1;
      }
      return byte;
    case State::kAfterFF:
      if (byte == 0x00) {
        state_ = State::kAfterFF00;
        return -1;
      }
      // FF FF is a data FF. Anything else cannot follow a mark; keep it as data rather
      // than lose it (the FF itself is lost).
      state_ = State::kData;
      return byte;
    case State::kAfterFF00:
      state_ = State::kData;
      line_error_ = true;
      return -1;
  }
  return -1;
}

bool MarkedInputDecoder::TakeLineError() {
  const bool seen = line_error_;
  line_error_ = false;
  return seen;
}

}  // namespace pagora
