#include "inserter/ts_output.h"

#include <algorithm>

#include "teletext/hamming.h"

namespace pagora {
namespace {

constexpr std::size_t kTsPacket = 188;
constexpr std::size_t kTsPayload = 184;
constexpr std::size_t kDataUnit = 46;   // id, length 0x2C, 44 bytes
constexpr std::size_t kPesHeader = 45;  // 9 bytes + PES_header_data_length 0x24
// Decoders present the teletext this long after the PCR that precedes it.
constexpr std::uint64_t kPtsDelay = 90000 / 5;
constexpr std::uint64_t kPtsOrigin = 90000;

void PutHeader(std::vector<std::uint8_t>& out, std::uint16_t pid, bool start, std::uint8_t afc,
               std::uint8_t counter) {
  out.push_back(0x47);
  out.push_back(static_cast<std::uint8_t>((start ? 0x40 : 0x00) | ((pid >> 8) & 0x1F)));
  out.push_back(static_cast<std::uint8_t>(pid & 0xFF));
  out.push_back(static_cast<std::uint8_t>(afc << 4 | (counter & 0x0F)));
}

}  // namespace

TsMultiplexer::TsMultiplexer(TsSettings settings)
    : settings_(std::move(settings)), pat_(PatSection()), pmt_(PmtSection()), sdt_(SdtSection()) {
  pes_.reserve(kTsPayload * kMaxPesPackets);
}

std::uint32_t TsMultiplexer::Crc32(const std::uint8_t* data, std::size_t size) {
  // MPEG-2 CRC: polynomial 0x04C11DB7, initial value all ones, no reflection.
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= std::uint32_t{data[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
  }
  return crc;
}

namespace {

// Appends the CRC that makes a section's CRC come out zero.
void AppendCrc(std::vector<std::uint8_t>& s) {
  const std::uint32_t crc = TsMultiplexer::Crc32(s.data(), s.size());
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<std::uint8_t>(crc >> shift));
}

void Put16(std::vector<std::uint8_t>& s, unsigned high_bits, std::uint16_t value) {
  s.push_back(static_cast<std::uint8_t>(high_bits | value >> 8));
  s.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> TsMultiplexer::PatSection() const {
  std::vector<std::uint8_t> s;
  s.reserve(16);
  s.push_back(0x00);   // table id
  Put16(s, 0xB0, 13);  // section length
  Put16(s, 0x00, kTransportStreamId);
  s.push_back(0xC1);  // version 0, current
  s.push_back(0x00);  // section number
  s.push_back(0x00);  // last section number
  Put16(s, 0x00, settings_.service_id);
  Put16(s, 0xE0, settings_.pmt_pid);
  AppendCrc(s);
  return s;
}

void TsSubtitlePages::Publish(std::vector<Entry> pages) {
  const std::lock_guard lock(mutex_);
  if (pages == pages_) return;
  pages_ = std::move(pages);
  version_.fetch_add(1, std::memory_order_release);
}

bool TsSubtitlePages::TakeIfChanged(std::uint32_t& version, std::vector<Entry>& out) const {
  if (version_.load(std::memory_order_acquire) == version) return false;
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  out = pages_;
  version = version_.load(std::memory_order_relaxed);
  return true;
}

std::vector<std::uint8_t> TsMultiplexer::PmtSection() const {
  // Teletext descriptor: per page language, type (1 initial page, 2 subtitle page),
  // magazine (8 sent as 0), page.
  const auto entries = static_cast<std::uint16_t>(1 + subtitles_.size());
  const auto descriptor_size = static_cast<std::uint16_t>(2 + 5 * entries);
  const auto section_length = static_cast<std::uint16_t>(9 + 5 + descriptor_size + 4);
  std::vector<std::uint8_t> s;
  s.reserve(3 + section_length);
  s.push_back(0x02);  // table id
  Put16(s, 0xB0, section_length);
  Put16(s, 0x00, settings_.service_id);
  s.push_back(static_cast<std::uint8_t>(0xC1 | (pmt_version_ & 0x1F) << 1));  // version, current
  s.push_back(0x00);
  s.push_back(0x00);
  Put16(s, 0xE0, settings_.teletext_pid);  // PCR PID
  Put16(s, 0xF0, 0);                       // no program descriptors
  s.push_back(0x06);                       // stream type: PES private data
  Put16(s, 0xE0, settings_.teletext_pid);
  Put16(s, 0xF0, descriptor_size);
  s.push_back(0x56);
  s.push_back(static_cast<std::uint8_t>(descriptor_size - 2));
  const auto entry = [&s](const std::string& language, unsigned type, std::uint16_t page) {
    for (std::size_t i = 0; i < 3; ++i) {
      s.push_back(static_cast<std::uint8_t>(i < language.size() ? language[i] : ' '));
    }
    s.push_back(static_cast<std::uint8_t>(type << 3 | ((page >> 8) & 7)));
    s.push_back(static_cast<std::uint8_t>(page & 0xFF));
  };
  entry(settings_.language, 0x01, settings_.initial_page);
  for (const TsSubtitlePages::Entry& e : subtitles_) entry(e.language, 0x02, e.page);
  AppendCrc(s);
  return s;
}

void TsMultiplexer::RefreshPmt() {
  if (!settings_.subtitle_pages) return;
  if (!settings_.subtitle_pages->TakeIfChanged(subtitles_version_, subtitles_)) return;
  // A PMT holds at most 1021 bytes of section: far more than eight links' pages.
  if (subtitles_.size() > 64) subtitles_.resize(64);
  pmt_version_ = static_cast<std::uint8_t>((pmt_version_ + 1) & 0x1F);
  pmt_ = PmtSection();
}

std::vector<std::uint8_t> TsMultiplexer::SdtSection() const {
  // A name outside printable ASCII is sent as UTF-8, which its first byte announces.
  const auto encode = [](const std::string& text) {
    std::size_t size = std::min(text.size(), TsSettings::kMaxNameBytes);
    while (size > 0 && size < text.size() && (text[size] & 0xC0) == 0x80) --size;
    std::string coded = text.substr(0, size);
    const bool ascii =
        std::all_of(coded.begin(), coded.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!ascii) coded.insert(coded.begin(), '\x15');
    return coded;
  };
  const std::string provider = encode(settings_.provider_name);
  const std::string name = encode(settings_.service_name);
  const std::size_t descriptor = 3 + provider.size() + name.size();  // type and two lengths
  const std::size_t loop = 2 + descriptor;                           // tag and length
  const auto section_length = static_cast<std::uint16_t>(8 + 5 + loop + 4);
  std::vector<std::uint8_t> s;
  s.reserve(3 + section_length);
  s.push_back(0x42);  // table id: service description of this transport stream
  Put16(s, 0xF0, section_length);
  Put16(s, 0x00, kTransportStreamId);
  s.push_back(0xC1);  // version 0, current
  s.push_back(0x00);
  s.push_back(0x00);
  Put16(s, 0x00, kOriginalNetworkId);
  s.push_back(0xFF);
  Put16(s, 0x00, settings_.service_id);
  s.push_back(0xFC);                                 // no EIT schedule, no EIT present/following
  Put16(s, 0x80, static_cast<std::uint16_t>(loop));  // running, not scrambled
  s.push_back(0x48);                                 // service descriptor
  s.push_back(static_cast<std::uint8_t>(descriptor));
  s.push_back(0x03);  // teletext service
  s.push_back(static_cast<std::uint8_t>(provider.size()));
  s.insert(s.end(), provider.begin(), provider.end());
  s.push_back(static_cast<std::uint8_t>(name.size()));
  s.insert(s.end(), name.begin(), name.end());
  AppendCrc(s);
  return s;
}

void TsMultiplexer::AppendSection(std::uint16_t pid, const std::vector<std::uint8_t>& section,
                                  std::uint8_t& counter, std::vector<std::uint8_t>& out) {
  PutHeader(out, pid, true, 1, counter++);
  out.push_back(0x00);  // pointer field
  out.insert(out.end(), section.begin(), section.end());
  out.resize(out.size() + kTsPayload - 1 - section.size(), 0xFF);
}

void TsMultiplexer::AppendPcr(std::uint64_t pcr_base, std::vector<std::uint8_t>& out) {
  // Adaptation field only: without payload the continuity counter repeats the one of
  // the packet before on the PID.
  PutHeader(out, settings_.teletext_pid, false, 2,
            static_cast<std::uint8_t>((teletext_counter_ - 1) & 0x0F));
  out.push_back(183);   // adaptation field length
  out.push_back(0x10);  // PCR flag
  out.push_back(static_cast<std::uint8_t>(pcr_base >> 25));
  out.push_back(static_cast<std::uint8_t>(pcr_base >> 17));
  out.push_back(static_cast<std::uint8_t>(pcr_base >> 9));
  out.push_back(static_cast<std::uint8_t>(pcr_base >> 1));
  out.push_back(static_cast<std::uint8_t>((pcr_base & 1) << 7 | 0x7E));
  out.push_back(0x00);  // PCR extension
  out.resize(out.size() + 183 - 7, 0xFF);
}

void TsMultiplexer::MultiplexField(const AirField& field, std::vector<std::uint8_t>& out) {
  out.clear();
  const std::uint64_t time90k = kPtsOrigin + static_cast<std::uint64_t>(field.time_ns) * 9 / 100000;
  // The PCR opens every field, so that it lies a whole number of fields of constant
  // size apart: the rate the PCRs give is the rate of the bytes.
  AppendPcr(time90k, out);
  if (field.index % kPatPmtFields == 0) {
    RefreshPmt();
    AppendSection(0, pat_, pat_counter_, out);
    AppendSection(settings_.pmt_pid, pmt_, pmt_counter_, out);
  } else if (field.index % kSdtFields == kSdtPhase) {
    AppendSection(kSdtPid, sdt_, sdt_counter_, out);
  }

  std::size_t units = 0;
  for (std::size_t i = 0; i < field.line_count; ++i) units += field.lines[i].carries_packet();
  // N TS packets carry the PES header, the data identifier and 4N - 1 data units.
  const std::size_t ts_packets = std::max<std::size_t>(1, (units + 1 + 3) / 4);
  const std::size_t pes_size = ts_packets * kTsPayload;

  // The PES is written in place: header, data identifier, data units, stuffing units.
  pes_.assign(pes_size, 0xFF);
  std::size_t at = 0;
  const auto put = [this, &at](std::uint64_t byte) {
    pes_[at++] = static_cast<std::uint8_t>(byte);
  };
  const std::size_t pes_length = pes_size - 6;
  const std::uint64_t pts = time90k + kPtsDelay;
  for (std::uint64_t b : {0x00, 0x00, 0x01, 0xBD}) put(b);
  put(pes_length >> 8);
  put(pes_length & 0xFF);
  put(0x84);  // data alignment
  put(0x80);  // PTS only
  put(0x24);  // header data length
  put(0x21 | ((pts >> 29) & 0x0E));
  put((pts >> 22) & 0xFF);
  put(0x01 | ((pts >> 14) & 0xFE));
  put((pts >> 7) & 0xFF);
  put(0x01 | ((pts << 1) & 0xFE));
  at = kPesHeader;  // the rest of the header is stuffing
  put(0x10);        // data_identifier: EBU data
  for (std::size_t i = 0; i < field.line_count; ++i) {
    const AirLine& line = field.lines[i];
    if (!line.carries_packet()) continue;
    const unsigned offset = field.first_field ? line.line : line.line - 313u;
    // A header tells whether its magazine now carries a subtitle page (C6).
    const std::uint8_t* packet = line.packet();
    const int address = Hamming84Decode(packet[0]);
    const int row_high = Hamming84Decode(packet[1]);
    if (address >= 0 && row_high >= 0) {
      const auto magazine = static_cast<std::size_t>(address & 7);
      if ((address >> 3 | row_high << 1) == 0) {
        const int c5_c6 = Hamming84Decode(packet[7]);
        subtitle_in_progress_[magazine] = c5_c6 >= 0 && (c5_c6 & 8) != 0;
      }
      put(subtitle_in_progress_[magazine] ? 0x03 : 0x02);  // EBU teletext subtitle / other
    } else {
      put(0x02);  // EBU teletext non-subtitle data
    }
    put(0x2C);
    put(0xC0 | (field.first_field ? 0x20 : 0x00) | (offset & 0x1F));
    put(0xE4);  // framing code 0x27, bit-reversed
    for (std::size_t b = 0; b < 42; ++b) put(ReverseBits(line.packet()[b]));
  }
  while (at < pes_size) {  // stuffing data units
    put(0xFF);
    put(0x2C);
    at += 44;
  }

  for (std::size_t p = 0; p < ts_packets; ++p) {
    PutHeader(out, settings_.teletext_pid, p == 0, 1, teletext_counter_);
    teletext_counter_ = static_cast<std::uint8_t>((teletext_counter_ + 1) & 0x0F);
    out.insert(out.end(), pes_.begin() + static_cast<std::ptrdiff_t>(p * kTsPayload),
               pes_.begin() + static_cast<std::ptrdiff_t>((p + 1) * kTsPayload));
  }
  while (out.size() < kFieldBytes) {  // null packets keep the rate constant
    PutHeader(out, kNullPid, false, 1, 0);
    out.resize(out.size() + kTsPayload, 0xFF);
  }
}

void TsOutput::WriteField(const AirField& field) {
  mux_.MultiplexField(field, buffer_);
  // A field is one write, so that a full pipe drops whole fields; UDP receivers take
  // at most seven TS packets per datagram.
  if (!sink_->datagrams()) {
    sink_->Write(buffer_);
    return;
  }
  for (std::size_t pos = 0; pos < buffer_.size(); pos += 7 * kTsPacket) {
    const std::size_t n = std::min(buffer_.size() - pos, 7 * kTsPacket);
    sink_->Write(std::span<const std::uint8_t>(buffer_.data() + pos, n));
  }
}

}  // namespace pagora
