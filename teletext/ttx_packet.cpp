#include "teletext/ttx_packet.h"

#include "teletext/hamming.h"

namespace pagora {

bool EncodeMrag(int magazine, int row, std::span<std::uint8_t, 2> out) {
  if (magazine < 1 || magazine > 8 || row < 0 || row > 31) return false;
  const auto m = static_cast<unsigned>(magazine);
  const auto r = static_cast<unsigned>(row);
  out[0] = Hamming84Nibble((m & 7u) | ((r & 1u) << 3));
  out[1] = Hamming84Nibble(r >> 1);
  return true;
}

bool DecodeMrag(std::span<const std::uint8_t, 2> in, int& magazine, int& row) {
  const int low = Hamming84Decode(in[0]);
  const int high = Hamming84Decode(in[1]);
  if (low < 0 || high < 0) return false;
  magazine = (low & 7) == 0 ? 8 : (low & 7);
  row = (high << 1) | (low >> 3);
  return true;
}

unsigned ControlBlock::Nibble(std::size_t index) const {
  const int v = Hamming84Decode(bytes[index]);
  return v < 0 ? 0u : static_cast<unsigned>(v);
}

void ControlBlock::SetNibble(std::size_t index, unsigned value) {
  bytes[index] = Hamming84Nibble(value);
}

std::uint32_t ControlBlock::PageByte() const {
  const int units = Hamming84Decode(bytes[0]);
  const int tens = Hamming84Decode(bytes[1]);
  std::uint32_t page = (static_cast<std::uint32_t>(tens < 0 ? 0 : tens) << 4) |
                       static_cast<std::uint32_t>(units < 0 ? 0 : units);
  if (units < 0 || tens < 0) page |= kPageNumberDecodeError;
  return page;
}

void ControlBlock::SetPageByte(std::uint8_t page_byte) {
  SetNibble(0, page_byte & 0x0Fu);
  SetNibble(1, static_cast<unsigned>(page_byte) >> 4);
}

std::uint16_t ControlBlock::Subcode() const {
  const unsigned s =
      Nibble(2) | (Nibble(3) & 0x7u) << 4 | Nibble(4) << 8 | (Nibble(5) & 0x3u) << 12;
  return static_cast<std::uint16_t>(s);
}

void ControlBlock::SetSubcode(std::uint16_t subcode) {
  SetNibble(2, subcode & 0x0Fu);
  SetNibble(3, (Nibble(3) & 0x8u) | ((subcode >> 4) & 0x7u));
  SetNibble(4, (subcode >> 8) & 0x0Fu);
  SetNibble(5, (Nibble(5) & 0xCu) | ((subcode >> 12) & 0x3u));
}

std::uint8_t ControlBlock::ControlBits() const {
  const unsigned word = (Nibble(3) >> 3) |                // C4
                        ((Nibble(5) >> 2) & 0x3u) << 1 |  // C5, C6
                        Nibble(6) << 3 |                  // C7..C10
                        (Nibble(7) & 0x1u) << 7;          // C11
  return static_cast<std::uint8_t>(word);
}

void ControlBlock::SetControlBits(std::uint8_t word) {
  const unsigned w = word;
  SetNibble(3, (Nibble(3) & 0x7u) | (w & 0x1u) << 3);
  SetNibble(5, (Nibble(5) & 0x3u) | ((w >> 1) & 0x3u) << 2);
  SetNibble(6, (w >> 3) & 0x0Fu);
  SetNibble(7, (Nibble(7) & 0xEu) | ((w >> 7) & 0x1u));
}

void ControlBlock::SetBit(ControlBit bit, bool on) {
  const std::uint8_t word = ControlBits();
  const std::uint8_t mask = ControlBitMask(bit);
  SetControlBits(static_cast<std::uint8_t>(on ? (word | mask) : (word & ~mask)));
}

std::uint8_t ControlBlock::NationalOption() const {
  return static_cast<std::uint8_t>(Nibble(7) >> 1);
}

void ControlBlock::SetNationalOption(std::uint8_t option) {
  SetNibble(7, (Nibble(7) & 0x1u) | (option & 0x7u) << 1);
}

void EncodePageLink(const PageLink& link, std::span<std::uint8_t, kPageLinkSize> out) {
  const unsigned page = link.page;
  const unsigned sub = link.subcode;
  const unsigned mag = (page >> 8) & 0x7u;
  out[0] = Hamming84Nibble(page & 0x0Fu);
  out[1] = Hamming84Nibble((page >> 4) & 0x0Fu);
  out[2] = Hamming84Nibble(sub & 0x0Fu);
  out[3] = Hamming84Nibble(((sub >> 4) & 0x7u) | (mag & 0x1u) << 3);
  out[4] = Hamming84Nibble((sub >> 8) & 0x0Fu);
  out[5] = Hamming84Nibble(((sub >> 12) & 0x3u) | (mag >> 1) << 2);
}

bool DecodePageLink(std::span<const std::uint8_t, kPageLinkSize> in, PageLink& link) {
  std::array<unsigned, kPageLinkSize> n{};
  for (std::size_t i = 0; i < kPageLinkSize; ++i) {
    const int v = Hamming84Decode(in[i]);
    if (v < 0) return false;
    n[i] = static_cast<unsigned>(v);
  }
  const unsigned mag = (n[3] >> 3) | (n[5] >> 2) << 1;
  link.page = (mag == 0 ? 8u : mag) << 8 | n[1] << 4 | n[0];
  link.subcode =
      static_cast<std::uint16_t>(n[2] | (n[3] & 0x7u) << 4 | n[4] << 8 | (n[5] & 0x3u) << 12);
  return true;
}

}  // namespace pagora
