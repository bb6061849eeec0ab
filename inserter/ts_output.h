// DVB teletext in an MPEG transport stream (ETSI EN 300 472): one PES packet per field in
// private stream 1 with data_identifier 0x10, one EBU teletext data unit per line that
// carries a packet (field parity, line offset, framing code, the 42 bytes bit-reversed),
// stuffing units to fill the PES to whole TS packets, a PTS per field, PCR on the
// teletext PID, and PAT and PMT (stream type 0x06, teletext descriptor naming the initial
// page) five times a second.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inserter/card_output.h"
#include "platform/byte_sink.h"

namespace pagora {

struct TsSettings {
  std::uint16_t initial_page = 0x100;  // magazine and page of the teletext descriptor
  std::string language = "eng";        // ISO 639-2 code of the teletext descriptor
  std::uint16_t service_id = 1;
  std::uint16_t pmt_pid = 0x1000;
  std::uint16_t teletext_pid = 0x0100;
};

// Builds the transport stream; pure, so that tests can read back what it makes.
class TsMultiplexer {
 public:
  explicit TsMultiplexer(TsSettings settings = {});
  // Appends the TS packets for one field to out (cleared first).
  void MultiplexField(const AirField& field, std::vector<std::uint8_t>& out);

  static std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

 private:
  void AppendSection(std::uint16_t pid, const std::vector<std::uint8_t>& section,
                     std::uint8_t& counter, std::vector<std::uint8_t>& out);
  void AppendPcr(std::uint64_t pcr_base, std::vector<std::uint8_t>& out);
  std::vector<std::uint8_t> PatSection() const;
  std::vector<std::uint8_t> PmtSection() const;

  TsSettings settings_;
  std::uint8_t pat_counter_ = 0;
  std::uint8_t pmt_counter_ = 0;
  std::uint8_t teletext_counter_ = 0;
  std::vector<std::uint8_t> pes_;
};

class TsOutput final : public CardOutput {
 public:
  TsOutput(std::unique_ptr<ByteSink> sink, TsSettings settings = {})
      : sink_(std::move(sink)), mux_(std::move(settings)) {
    buffer_.reserve(188 * 16);
  }
  void WriteField(const AirField& field) override;

 private:
  std::unique_ptr<ByteSink> sink_;
  TsMultiplexer mux_;
  std::vector<std::uint8_t> buffer_;
};

// Reverses the bit order of a byte (teletext is sent least significant bit first).
inline std::uint8_t ReverseBits(std::uint8_t b) {
  b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

}  // namespace pagora
