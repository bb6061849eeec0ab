#include "transport/slip_encoder.h"

#include "transport/slip_decoder.h"

namespace pagora {

void SLIP_Encoder::BeginFrame() {
  out_.Append(static_cast<char>(kSlipEnd));
}

void SLIP_Encoder::EndFrame() {
  out_.Append(static_cast<char>(kSlipEnd));
}

void SLIP_Encoder::Put(std::uint8_t byte) {
  if (byte == kSlipEnd) {
    out_.Append(static_cast<char>(kSlipEsc));
    out_.Append(static_cast<char>(kSlipEscEnd));
  } else if (byte == kSlipEsc) {
    out_.Append(static_cast<char>(kSlipEsc));
    out_.Append(static_cast<char>(kSlipEscEsc));
  } else {
    out_.Append(static_cast<char>(byte));
  }
}

void SLIP_Encoder::Put(std::span<const std::uint8_t> bytes) {
  // Runs without special bytes go in as one block copy.
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kSlipEnd || bytes[i] == kSlipEsc) {
      const auto run = bytes.subspan(start, i - start);
      out_.Append(std::span<const char>(reinterpret_cast<const char*>(run.data()), run.size()));
      Put(bytes[i]);
      start = i + 1;
    }
  }
  const auto run = bytes.subspan(start);
  out_.Append(std::span<const char>(reinterpret_cast<const char*>(run.data()), run.size()));
}

void SLIP_Encoder::EncodeFrame(std::span<const std::uint8_t> bytes, LargeBuffer<char, 4096>& out) {
  SLIP_Encoder encoder(out);
  encoder.BeginFrame();
  encoder.Put(bytes);
  encoder.EndFrame();
}

}  // namespace pagora
