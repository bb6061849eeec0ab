// Writes what goes on air as a T42 stream: the 42-byte packet (magazine and row address
// and 40 data bytes, as transmitted) of every line, in line order, field after field,
// each field exactly the same number of packets. A reader that puts a fixed number of
// packets on each field (one per VBI line) stays in step with the fields: a line
// without a packet, and each place after the field's last line, is a filler packet
// (packet 7/31, an independent data line of a channel no service uses, which decoders
// drop and which belongs to no page). A reader that needs the exact timing uses the
// MPEG-TS output instead.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "inserter/card_output.h"
#include "platform/byte_sink.h"

namespace pagora {

class T42Output final : public CardOutput {
 public:
  static constexpr std::size_t kDefaultLinesPerField = 16;  // the VBI lines a reader fills
  static constexpr std::size_t kMaxLinesPerField = 32;

  // lines_per_field: 1 to kMaxLinesPerField. A field with more lines than that is cut
  // (the card refuses insert lines that would need it).
  explicit T42Output(std::unique_ptr<ByteSink> sink,
                     std::size_t lines_per_field = kDefaultLinesPerField);
  void WriteField(const AirField& field) override;
  bool Paces() const override { return sink_->paces() && !sink_->ended(); }
  void Interrupt(bool on) override { sink_->Interrupt(on); }

  // The packet written for a line without one.
  static const std::array<std::uint8_t, 42>& FillerPacket();

 private:
  std::unique_ptr<ByteSink> sink_;
  const std::size_t lines_per_field_;
  std::array<std::uint8_t, 42 * kMaxLinesPerField> buffer_{};
};

}  // namespace pagora
