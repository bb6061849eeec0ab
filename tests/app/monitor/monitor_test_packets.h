// Packets as the field pass puts them in VBI slots, built by the monitor's tests.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "inserter/driver_requests.h"
#include "teletext/hamming.h"
#include "teletext/ttx_packet.h"

namespace pagora::testing {

using Packet42 = std::array<std::uint8_t, kPacketSize>;

struct HeaderSpec {
  int magazine = 1;
  std::uint8_t page_byte = 0x00;
  std::uint16_t subcode = 0;
  std::uint8_t control_bits = 0;  // bit 0 C4 ... bit 7 C11
  std::uint8_t national_option = 0;
  std::string_view text = "header";
};

inline Packet42 Header(const HeaderSpec& spec) {
  TTXPacket packet;
  packet.SetAddress(spec.magazine, 0);
  ControlBlock control;
  control.SetPageByte(spec.page_byte);
  control.SetSubcode(spec.subcode);
  control.SetControlBits(spec.control_bits);
  control.SetNationalOption(spec.national_option);
  auto data = packet.Data();
  std::copy(control.bytes.begin(), control.bytes.end(), data.begin());
  for (std::size_t i = kControlByteCount; i < kPacketDataSize; ++i) {
    const std::size_t at = i - kControlByteCount;
    data[i] = OddParity(at < spec.text.size() ? static_cast<std::uint8_t>(spec.text[at]) : 0x20);
  }
  return packet.bytes;
}

inline Packet42 Row(int magazine, int row, std::string_view text) {
  TTXPacket packet;
  packet.SetAddress(magazine, row);
  auto data = packet.Data();
  for (std::size_t i = 0; i < kPacketDataSize; ++i) {
    data[i] = OddParity(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0x20);
  }
  return packet.bytes;
}

// A slot as the VBI manager fills it: clock run-in, framing code, packet.
inline void PutSlot(std::uint8_t* slot, const Packet42& packet) {
  slot[0] = 0x55;
  slot[1] = 0x55;
  slot[2] = 0x27;
  std::copy(packet.begin(), packet.end(), slot + 3);
}

}  // namespace pagora::testing
