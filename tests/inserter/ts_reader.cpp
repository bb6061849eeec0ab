#include "ts_reader.h"

#include "inserter/ts_output.h"

namespace pagora::testing {
namespace {

bool CheckCrc(const std::uint8_t* section, std::size_t size) {
  return TsMultiplexer::Crc32(section, size) == 0;  // CRC over data and CRC is zero
}

void ParsePes(const std::vector<std::uint8_t>& pes, TsContent& c) {
  if (pes.size() < 46 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xBD) {
    c.error = "bad PES start";
    return;
  }
  const std::size_t length = std::size_t{pes[4]} << 8 | pes[5];
  if (length + 6 != pes.size() || pes.size() % 184 != 0) c.error = "bad PES length";
  if (pes[8] != 0x24) c.error = "PES header data length is not 0x24";
  TsPes out;
  out.pts = (std::uint64_t{pes[9]} >> 1 & 7) << 30 | std::uint64_t{pes[10]} << 22 |
            (std::uint64_t{pes[11]} >> 1) << 15 | std::uint64_t{pes[12]} << 7 | pes[13] >> 1;
  if (pes[45] != 0x10) c.error = "data identifier is not 0x10";
  for (std::size_t pos = 46; pos + 46 <= pes.size(); pos += 46) {
    if (pes[pos + 1] != 0x2C) c.error = "data unit length is not 0x2C";
    if (pes[pos] == 0xFF) continue;
    if (pes[pos] != 0x02) {
      c.error = "unexpected data unit id";
      continue;
    }
    TsLine line;
    line.first_field = (pes[pos + 2] & 0x20) != 0;
    line.line_offset = pes[pos + 2] & 0x1F;
    if (pes[pos + 3] != 0xE4) c.error = "bad framing code";
    for (std::size_t b = 0; b < 42; ++b) line.packet[b] = ReverseBits(pes[pos + 4 + b]);
    out.lines.push_back(line);
  }
  c.pes.push_back(std::move(out));
}

}  // namespace

TsContent ReadTransportStream(const std::vector<std::uint8_t>& ts) {
  TsContent c;
  if (ts.size() % 188 != 0) c.error = "not whole TS packets";
  std::vector<std::uint8_t> pes;
  int last_counter = -1;
  for (std::size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    const std::uint8_t* p = ts.data() + pos;
    if (p[0] != 0x47) {
      c.error = "lost sync byte";
      return c;
    }
    const bool start = p[1] & 0x40;
    const std::uint16_t pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    const unsigned afc = p[3] >> 4 & 3;
    const unsigned counter = p[3] & 0x0F;
    std::size_t payload = 4;
    if (afc & 2) {
      if (p[4] >= 7 && (p[5] & 0x10) && pid == c.teletext_pid) ++c.pcr_count;
      payload += 1 + p[4];
    }
    if (!(afc & 1)) continue;
    if (pid == 0 && start) {
      const std::uint8_t* s = p + 5 + p[4];
      const std::size_t len = (std::size_t{s[1]} & 0x0F) << 8 | s[2];
      if (!CheckCrc(s, len + 3)) c.error = "PAT CRC";
      c.pmt_pid = static_cast<std::uint16_t>((s[10] & 0x1F) << 8 | s[11]);
    } else if (pid == c.pmt_pid && start && pid != 0) {
      const std::uint8_t* s = p + 5 + p[4];
      const std::size_t len = (std::size_t{s[1]} & 0x0F) << 8 | s[2];
      if (!CheckCrc(s, len + 3)) c.error = "PMT CRC";
      const std::size_t info = (std::size_t{s[10]} & 0x0F) << 8 | s[11];
      const std::uint8_t* es = s + 12 + info;
      c.stream_type = es[0];
      c.teletext_pid = static_cast<std::uint16_t>((es[1] & 0x1F) << 8 | es[2]);
      const std::size_t es_info = (std::size_t{es[3]} & 0x0F) << 8 | es[4];
      if (es_info >= 2 && es[5] == 0x56) c.teletext_descriptor.assign(es + 7, es + 7 + es[6]);
    } else if (pid == c.teletext_pid && pid != 0) {
      if (last_counter >= 0 && counter != ((static_cast<unsigned>(last_counter) + 1) & 15)) {
        c.error = "continuity counter";
      }
      last_counter = static_cast<int>(counter);
      if (start) {
        if (!pes.empty()) ParsePes(pes, c);
        pes.clear();
      }
      pes.insert(pes.end(), p + payload, p + 188);
    }
  }
  if (!pes.empty()) ParsePes(pes, c);
  return c;
}

}  // namespace pagora::testing
