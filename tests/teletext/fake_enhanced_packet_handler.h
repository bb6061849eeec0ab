// A raw packet service for tests: a number of packets waiting, an optional forcing
// request, and a record of what it was asked.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "teletext/enhanced_packet_handler.h"
#include "teletext/hamming.h"

namespace pagora::testing {

class FakeEnhancedPacketHandler : public EnhancedPacketHandler {
 public:
  // Packets are row 31 of the magazine given as tag (1 to 8) with every data byte = tag.
  FakeEnhancedPacketHandler(std::string name, bool share, Sequence lines, int tag = 1)
      : EnhancedPacketHandler(std::move(name), share, std::move(lines)), tag_(tag) {}

  bool NeedsForcing(std::uint32_t /*now*/) override { return forcing && waiting > 0; }
  bool TakePacket(LinePacket packet, std::uint32_t now) override {
    if (waiting <= 0) return false;
    --waiting;
    ++taken;
    EncodeMrag(tag_, 31, packet.first<2>());
    std::fill(packet.begin() + 2, packet.end(), static_cast<std::uint8_t>(tag_));
    sent_.Count(now);
    return true;
  }
  bool NoteUnusedOpportunity(std::uint32_t /*field*/, std::uint32_t now) override {
    ++unused;
    unused_.Count(now);
    return false;
  }

  int waiting = 0;
  bool forcing = false;
  int taken = 0;
  int unused = 0;

 private:
  int tag_;
};

}  // namespace pagora::testing
