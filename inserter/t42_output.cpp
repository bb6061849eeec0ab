#include "inserter/t42_output.h"

#include <algorithm>

#include "teletext/ttx_packet.h"

namespace pagora {

const std::array<std::uint8_t, 42>& T42Output::FillerPacket() {
  // Magazine 7, row 31: data channel 15. The data bytes are zero.
  static const std::array<std::uint8_t, 42> filler = [] {
    std::array<std::uint8_t, 42> p{};
    EncodeMrag(7, 31, std::span<std::uint8_t, 2>(p.data(), 2));
    return p;
  }();
  return filler;
}

T42Output::T42Output(std::unique_ptr<ByteSink> sink, std::size_t lines_per_field)
    : sink_(std::move(sink)),
      lines_per_field_(std::clamp<std::size_t>(lines_per_field, 1, kMaxLinesPerField)) {}

void T42Output::WriteField(const AirField& field) {
  const std::array<std::uint8_t, 42>& filler = FillerPacket();
  for (std::size_t i = 0; i < lines_per_field_; ++i) {
    const std::uint8_t* packet = filler.data();
    if (i < field.line_count && field.lines[i].carries_packet()) packet = field.lines[i].packet();
    std::copy_n(packet, 42, buffer_.begin() + static_cast<std::ptrdiff_t>(i * 42));
  }
  sink_->Write(std::span<const std::uint8_t>(buffer_.data(), lines_per_field_ * 42));
}

}  // namespace pagora
