// Writes what goes on air as a T42 stream: the 42-byte packet (magazine and row address
// and 40 data bytes, as transmitted) of every line that carries one, in line order, field
// after field. Blank lines are not written, so the stream holds packets only; a reader
// that needs the timing uses the MPEG-TS output instead.
#pragma once

#include <array>
#include <memory>

#include "inserter/card_output.h"
#include "platform/byte_sink.h"

namespace pagora {

class T42Output final : public CardOutput {
 public:
  explicit T42Output(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {}
  void WriteField(const AirField& field) override;

 private:
  std::unique_ptr<ByteSink> sink_;
  std::array<std::uint8_t, 42 * driver::kMaxSlots> buffer_{};
};

}  // namespace pagora
