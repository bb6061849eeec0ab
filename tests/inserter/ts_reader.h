// Test-side reader of the transport stream the virtual card writes: checks the packet
// structure and the continuity counters of every PID as a demultiplexer counts them,
// and gives back the tables, the PCRs and the teletext lines of each PES packet.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pagora::testing {

struct TsLine {
  std::uint8_t data_unit_id = 0x02;  // 0x02 teletext, 0x03 teletext subtitles
  bool first_field = true;
  unsigned line_offset = 0;
  std::array<std::uint8_t, 42> packet{};  // bit order restored, as transmitted
};

struct TsPes {
  std::uint64_t pts = 0;
  std::vector<TsLine> lines;
};

struct TsPcr {
  std::uint16_t pid = 0;
  std::size_t byte_offset = 0;  // of the TS packet that carries it
  std::uint64_t base = 0;       // 90 kHz
};

struct TsService {
  std::uint16_t service_id = 0;
  std::uint8_t service_type = 0;
  bool running = false;
  std::string provider;  // as sent, with any character table byte
  std::string name;
};

struct TsContent {
  std::string error;  // empty when the stream was well formed
  std::uint16_t pmt_pid = 0;
  std::uint16_t teletext_pid = 0;
  std::uint8_t stream_type = 0;
  std::vector<std::uint8_t> teletext_descriptor;  // tag 0x56 body, of the last PMT
  int pmt_version = -1;                           // of the last PMT
  std::size_t pmt_versions = 0;                   // PMT version changes seen
  std::vector<TsPes> pes;
  std::size_t pcr_count = 0;  // PCRs on the teletext PID
  std::vector<TsPcr> pcrs;
  std::size_t sdt_count = 0;
  std::vector<TsService> services;  // of the last SDT
  std::map<std::uint16_t, std::size_t> packets_per_pid;
};

// Continuity as ISO/IEC 13818-1 counts it per PID (null packets excepted): a packet
// with payload carries the counter of the packet before plus one (modulo 16), a packet
// without payload repeats it, and a packet with payload may be sent twice in a row,
// byte for byte the same (bar a PCR), with the same counter. The first packet of a PID
// may carry any counter.
TsContent ReadTransportStream(const std::vector<std::uint8_t>& ts);

}  // namespace pagora::testing
