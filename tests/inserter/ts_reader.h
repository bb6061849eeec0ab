// Test-side reader of the transport stream the virtual card writes: checks the packet
// structure and gives back the teletext lines of each PES packet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pagora::testing {

struct TsLine {
  bool first_field = true;
  unsigned line_offset = 0;
  std::array<std::uint8_t, 42> packet{};  // bit order restored, as transmitted
};

struct TsPes {
  std::uint64_t pts = 0;
  std::vector<TsLine> lines;
};

struct TsContent {
  std::string error;  // empty when the stream was well formed
  std::uint16_t pmt_pid = 0;
  std::uint16_t teletext_pid = 0;
  std::uint8_t stream_type = 0;
  std::vector<std::uint8_t> teletext_descriptor;  // tag 0x56 body
  std::vector<TsPes> pes;
  std::size_t pcr_count = 0;
};

TsContent ReadTransportStream(const std::vector<std::uint8_t>& ts);

}  // namespace pagora::testing
