// DVB teletext in an MPEG transport stream (ETSI EN 300 472) at a constant rate, for
// 625-line (50 fields/s) video. Each field is kFieldPackets TS packets: the PCR on the
// teletext PID (adaptation field only), then PAT and PMT (stream type 0x06, teletext
// descriptor naming the initial page and the subtitle pages in use) five times a second
// or the SDT (teletext service with its name and provider) once a second, then one PES
// packet in private stream 1 (data_identifier 0x10) with one EBU teletext data unit per
// line that carries a packet (field parity, line offset, framing code, the 42 bytes
// bit-reversed; data_unit_id 0x03 for the packets of a subtitle page, a page whose
// header has C6 set, else 0x02), stuffing units to fill whole TS packets and a PTS, then
// null packets up to the field's size.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inserter/card_output.h"
#include "platform/byte_sink.h"

namespace pagora {

// The subtitle pages that the PMT lists (teletext type 2, with their languages), handed
// from the main thread, which knows the subtitle links, to the card's thread, which
// writes the stream. The card's thread never waits: while the list is being published
// it keeps the one it has.
class TsSubtitlePages {
 public:
  struct Entry {
    std::uint16_t page = 0;  // 0x100..0x8FF
    std::string language;    // ISO 639-2
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // Main thread. A list equal to the one published changes nothing.
  void Publish(std::vector<Entry> pages);
  // Card thread: true, with the list, when it changed since `version` (then updated).
  bool TakeIfChanged(std::uint32_t& version, std::vector<Entry>& out) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> pages_;
  std::atomic<std::uint32_t> version_{0};
};

struct TsSettings {
  // Longest service or provider name sent, in bytes (longer ones are cut).
  static constexpr std::size_t kMaxNameBytes = 64;

  std::uint16_t initial_page = 0x100;  // magazine and page of the teletext descriptor
  std::string language = "eng";        // ISO 639-2 code of the teletext descriptor
  std::string service_name = "Pagora";
  std::string provider_name = "Pagora";
  std::uint16_t service_id = 1;
  std::uint16_t pmt_pid = 0x1000;
  std::uint16_t teletext_pid = 0x0100;
  // The subtitle pages in use; none when null.
  std::shared_ptr<const TsSubtitlePages> subtitle_pages;
};

// Builds the transport stream; pure, so that tests can read back what it makes.
class TsMultiplexer {
 public:
  static constexpr std::uint16_t kSdtPid = 0x0011;
  static constexpr std::uint16_t kNullPid = 0x1FFF;
  static constexpr std::uint16_t kTransportStreamId = 1;
  static constexpr std::uint16_t kOriginalNetworkId = 0xFF01;  // a private network
  static constexpr std::uint64_t kPatPmtFields = 10;           // PAT and PMT every 10th field
  static constexpr std::uint64_t kSdtFields = 50;              // the SDT every 50th
  static constexpr std::uint64_t kSdtPhase = 5;                // ... between two PATs
  // TS packets of the PES of a field with every slot in use: its header and the data
  // identifier take one data unit's room, four data units fill a TS packet.
  static constexpr std::size_t kMaxPesPackets = (driver::kMaxSlots + 1 + 3) / 4;
  // PCR, two table packets, the PES: every field is this long.
  static constexpr std::size_t kFieldPackets = 1 + 2 + kMaxPesPackets;
  static constexpr std::size_t kFieldBytes = kFieldPackets * 188;
  // The constant rate at 50 fields a second: 601,600 bit/s.
  static constexpr std::uint64_t kBitRate = kFieldBytes * 8 * 50;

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
  // Takes a new subtitle page list, if there is one, into the PMT (next version).
  void RefreshPmt();
  std::vector<std::uint8_t> SdtSection() const;

  TsSettings settings_;
  const std::vector<std::uint8_t> pat_;
  std::vector<TsSubtitlePages::Entry> subtitles_;
  std::uint32_t subtitles_version_ = 0;
  std::uint8_t pmt_version_ = 0;  // 0..31
  std::vector<std::uint8_t> pmt_;
  const std::vector<std::uint8_t> sdt_;
  std::uint8_t pat_counter_ = 0;
  std::uint8_t pmt_counter_ = 0;
  std::uint8_t sdt_counter_ = 0;
  std::uint8_t teletext_counter_ = 0;  // of the next packet with payload
  // Per magazine (index 0 for 8): the page in progress is a subtitle (its header's C6).
  std::array<bool, 8> subtitle_in_progress_{};
  std::vector<std::uint8_t> pes_;
};

class TsOutput final : public CardOutput {
 public:
  TsOutput(std::unique_ptr<ByteSink> sink, TsSettings settings = {})
      : sink_(std::move(sink)), mux_(std::move(settings)) {
    buffer_.reserve(TsMultiplexer::kFieldBytes);
  }
  void WriteField(const AirField& field) override;
  bool Paces() const override { return sink_->paces() && !sink_->ended(); }
  void Interrupt(bool on) override { sink_->Interrupt(on); }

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
