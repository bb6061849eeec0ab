// Test-side teletext decoding with libzvbi, a decoder written outside this project:
// feeds it what the virtual card put on air (a T42 stream or the lines of a transport
// stream) and reads back which pages it completed and their text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inserter/ts_reader.h"

struct vbi_decoder;
struct vbi_event;

namespace pagora::testing {

struct ReceivedPage {
  int pgno = 0;  // as hexadecimal digits, e.g. 0x100
  int subno = 0;
  std::array<std::uint8_t, 40> raw_header{};  // row 0 bytes after the page address
};

class ZvbiDecoder {
 public:
  ZvbiDecoder();
  ~ZvbiDecoder();
  ZvbiDecoder(const ZvbiDecoder&) = delete;
  ZvbiDecoder& operator=(const ZvbiDecoder&) = delete;

  // Feeds a T42 stream, 42 bytes a packet, a frame's worth of packets per step.
  void FeedT42(std::span<const std::uint8_t> stream);
  // Feeds the teletext lines of a transport stream, one PES (one field) per step.
  void FeedTs(const TsContent& ts);

  const std::vector<ReceivedPage>& received() const { return received_; }
  bool Received(int pgno, int subno = -1) const;
  // The page's rows 0 to 24 as text (40 columns each; non-ASCII shown as '?'), or an
  // empty list when the decoder has no such page.
  std::vector<std::string> PageText(int pgno, int subno = 0x3F7F) const;

 private:
  static void OnEvent(::vbi_event* event, void* self);
  void Decode(const std::vector<std::array<std::uint8_t, 42>>& packets,
              const std::vector<unsigned>& lines);

  vbi_decoder* decoder_ = nullptr;
  double timestamp_ = 0;
  std::vector<ReceivedPage> received_;
};

// Independent Hamming 8/4 decoding for checks on raw packets: -1 for a byte with two
// bit errors. Written from the code's definition, not from the product's tables.
int HammingDecode84(std::uint8_t byte);

// Splits a T42 stream into packets.
std::vector<std::array<std::uint8_t, 42>> T42Packets(std::span<const std::uint8_t> stream);

}  // namespace pagora::testing
