// Writes SLIP frames into a LargeBuffer: END, the data bytes with C0 written as DB DC
// and DB as DB DD, END. It is the byte sink the BER encoder writes an object through,
// so an object is escaped while it is encoded, without an intermediate copy. Pure over
// bytes. One owner thread.
#pragma once

#include <cstdint>
#include <span>

#include "transport/ber_byte_sink.h"
#include "transport/large_buffer.h"

namespace pagora {

class SLIP_Encoder final : public BER_ByteSink {
 public:
  explicit SLIP_Encoder(LargeBuffer<char, 4096>& out) : out_(out) {}

  void BeginFrame();  // writes END
  void EndFrame();    // writes END
  // Data bytes, escaped.
  void Put(std::uint8_t byte) override;
  void Put(std::span<const std::uint8_t> bytes) override;

  // Appends one whole frame holding the given bytes.
  static void EncodeFrame(std::span<const std::uint8_t> bytes, LargeBuffer<char, 4096>& out);

 private:
  LargeBuffer<char, 4096>& out_;
};

}  // namespace pagora
