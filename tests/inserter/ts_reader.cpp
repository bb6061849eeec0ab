#include "ts_reader.h"

#include <algorithm>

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
    if (pes[pos] != 0x02 && pes[pos] != 0x03) {
      c.error = "unexpected data unit id";
      continue;
    }
    TsLine line;
    line.data_unit_id = pes[pos];
    line.first_field = (pes[pos + 2] & 0x20) != 0;
    line.line_offset = pes[pos + 2] & 0x1F;
    if (pes[pos + 3] != 0xE4) c.error = "bad framing code";
    for (std::size_t b = 0; b < 42; ++b) line.packet[b] = ReverseBits(pes[pos + 4 + b]);
    out.lines.push_back(line);
  }
  c.pes.push_back(std::move(out));
}

// A section that starts in this packet and ends in it, or nullptr with the error set.
const std::uint8_t* Section(const std::uint8_t* p, std::size_t payload, const char* table,
                            TsContent& c) {
  const std::size_t at = payload + 1 + p[payload];  // after the pointer field
  if (at + 3 > 188) {
    c.error = std::string(table) + " does not start in its packet";
    return nullptr;
  }
  const std::uint8_t* s = p + at;
  const std::size_t len = (std::size_t{s[1]} & 0x0F) << 8 | s[2];
  if (at + 3 + len > 188) {
    c.error = std::string(table) + " does not fit its packet";
    return nullptr;
  }
  if (!CheckCrc(s, len + 3)) {
    c.error = std::string(table) + " CRC";
    return nullptr;
  }
  return s;
}

void ParseSdt(const std::uint8_t* s, TsContent& c) {
  if (s[0] != 0x42) return;
  ++c.sdt_count;
  c.services.clear();
  const std::size_t end = 3 + ((std::size_t{s[1]} & 0x0F) << 8 | s[2]) - 4;
  for (std::size_t pos = 11; pos + 5 <= end;) {
    TsService service;
    service.service_id = static_cast<std::uint16_t>(s[pos] << 8 | s[pos + 1]);
    service.running = (s[pos + 3] >> 5) == 4;
    const std::size_t loop = (std::size_t{s[pos + 3]} & 0x0F) << 8 | s[pos + 4];
    for (std::size_t d = pos + 5; d + 2 <= pos + 5 + loop; d += 2 + s[d + 1]) {
      if (s[d] != 0x48) continue;
      const std::uint8_t* body = s + d + 2;
      service.service_type = body[0];
      service.provider.assign(body + 2, body + 2 + body[1]);
      const std::uint8_t* name = body + 2 + body[1];
      service.name.assign(name + 1, name + 1 + name[0]);
    }
    c.services.push_back(service);
    pos += 5 + loop;
  }
}

struct PidState {
  int counter = -1;  // -1: no packet seen yet
  bool duplicate_sent = false;
  std::array<std::uint8_t, 188> last{};
};

// Bytes of a packet that a duplicate must repeat: all but a PCR.
bool SameButPcr(const std::uint8_t* a, const std::uint8_t* b) {
  const bool pcr = (a[3] & 0x20) && a[4] >= 7 && (a[5] & 0x10);
  for (std::size_t i = 0; i < 188; ++i) {
    if (pcr && i >= 6 && i < 12) continue;
    if (a[i] != b[i]) return false;
  }
  return true;
}

void CheckContinuity(const std::uint8_t* p, std::uint16_t pid, PidState& state, TsContent& c) {
  const bool payload = (p[3] & 0x10) != 0;
  const auto counter = static_cast<unsigned>(p[3] & 0x0F);
  if (state.counter >= 0) {
    const auto last = static_cast<unsigned>(state.counter);
    bool ok;
    if (!payload) {
      ok = counter == last;
      state.duplicate_sent = false;
    } else if (counter == last && !state.duplicate_sent && (state.last[3] & 0x10) &&
               SameButPcr(p, state.last.data())) {
      ok = true;
      state.duplicate_sent = true;
    } else {
      ok = counter == ((last + 1) & 15);
      state.duplicate_sent = false;
    }
    if (!ok) {
      c.error = "continuity counter on PID " + std::to_string(pid) + ": found " +
                std::to_string(counter) + " after " + std::to_string(last);
    }
  }
  state.counter = static_cast<int>(counter);
  std::copy_n(p, 188, state.last.begin());
}

}  // namespace

TsContent ReadTransportStream(const std::vector<std::uint8_t>& ts) {
  TsContent c;
  if (ts.size() % 188 != 0) c.error = "not whole TS packets";
  std::vector<std::uint8_t> pes;
  std::map<std::uint16_t, PidState> pids;
  for (std::size_t pos = 0; pos + 188 <= ts.size(); pos += 188) {
    const std::uint8_t* p = ts.data() + pos;
    if (p[0] != 0x47) {
      c.error = "lost sync byte";
      return c;
    }
    const bool start = p[1] & 0x40;
    const std::uint16_t pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
    const unsigned afc = p[3] >> 4 & 3;
    ++c.packets_per_pid[pid];
    if (afc == 0) c.error = "reserved adaptation field control";
    if (pid != TsMultiplexer::kNullPid) CheckContinuity(p, pid, pids[pid], c);
    std::size_t payload = 4;
    if (afc & 2) {
      if (p[4] > 183 || (afc == 2 && p[4] != 183)) c.error = "bad adaptation field length";
      if (p[4] >= 7 && (p[5] & 0x10)) {
        const std::uint64_t base = std::uint64_t{p[6]} << 25 | std::uint64_t{p[7]} << 17 |
                                   std::uint64_t{p[8]} << 9 | std::uint64_t{p[9]} << 1 | p[10] >> 7;
        c.pcrs.push_back({pid, pos, base});
      }
      payload += 1 + p[4];
    }
    if (!(afc & 1) || payload >= 188) continue;
    if (pid == 0 && start) {
      if (const std::uint8_t* s = Section(p, payload, "PAT", c)) {
        c.pmt_pid = static_cast<std::uint16_t>((s[10] & 0x1F) << 8 | s[11]);
      }
    } else if (pid == TsMultiplexer::kSdtPid && start) {
      if (const std::uint8_t* s = Section(p, payload, "SDT", c)) ParseSdt(s, c);
    } else if (pid == c.pmt_pid && start && pid != 0) {
      if (const std::uint8_t* s = Section(p, payload, "PMT", c)) {
        const std::size_t info = (std::size_t{s[10]} & 0x0F) << 8 | s[11];
        const std::uint8_t* es = s + 12 + info;
        c.stream_type = es[0];
        c.teletext_pid = static_cast<std::uint16_t>((es[1] & 0x1F) << 8 | es[2]);
        const std::size_t es_info = (std::size_t{es[3]} & 0x0F) << 8 | es[4];
        if (es_info >= 2 && es[5] == 0x56) c.teletext_descriptor.assign(es + 7, es + 7 + es[6]);
        const int version = s[5] >> 1 & 0x1F;
        if (c.pmt_version >= 0 && version != c.pmt_version) ++c.pmt_versions;
        c.pmt_version = version;
      }
    } else if (pid == c.teletext_pid && pid != 0) {
      if (start) {
        if (!pes.empty()) ParsePes(pes, c);
        pes.clear();
      }
      pes.insert(pes.end(), p + payload, p + 188);
    }
  }
  if (!pes.empty()) ParsePes(pes, c);
  c.pcr_count = static_cast<std::size_t>(std::count_if(
      c.pcrs.begin(), c.pcrs.end(), [&c](const TsPcr& pcr) { return pcr.pid == c.teletext_pid; }));
  return c;
}

}  // namespace pagora::testing
