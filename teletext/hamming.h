// Byte codings of teletext packets: Hamming 8/4 protection of addresses and control
// values, odd and even parity on text bytes. Pure functions over bytes; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace pagora {

// Code bytes of the values 0 to 15.
inline constexpr std::array<std::uint8_t, 16> kHamming84Codes = {
    0x15, 0x02, 0x49, 0x5E, 0x64, 0x73, 0x38, 0x2F, 0xD0, 0xC7, 0x8C, 0x9B, 0xA1, 0xB6, 0xFD, 0xEA};

// Code byte of the low four bits of nibble; for values known to be in range.
constexpr std::uint8_t Hamming84Nibble(unsigned nibble) {
  return kHamming84Codes[nibble & 0x0Fu];
}

// Encodes value 0..15 into code; a larger value gives code 0 and false.
bool Hamming84Encode(unsigned value, std::uint8_t& code);
// Encodes every byte in place; false when any byte was above 15 (that byte becomes 0).
bool Hamming84EncodeBuffer(std::span<std::uint8_t> bytes);

// Decodes one byte: the value 0..15 (a single bit error corrected), or -1 when the byte
// is more than one bit away from every code byte.
int Hamming84Decode(std::uint8_t code);
// Decodes every byte in place; false when any byte failed (that byte becomes 0).
bool Hamming84DecodeBuffer(std::span<std::uint8_t> bytes);
// True when at least one byte does not decode.
bool Hamming84AnyUndecodable(std::span<const std::uint8_t> bytes);

// Bit 7 set or cleared so that the byte has an odd number of one bits.
constexpr std::uint8_t OddParity(std::uint8_t byte) {
  std::uint8_t v = static_cast<std::uint8_t>(byte & 0x7Fu);
  unsigned ones = 0;
  for (unsigned b = v; b != 0; b >>= 1) ones += b & 1u;
  return (ones & 1u) != 0 ? v : static_cast<std::uint8_t>(v | 0x80u);
}
// Bit 7 set or cleared so that the byte has an even number of one bits.
constexpr std::uint8_t EvenParity(std::uint8_t byte) {
  return static_cast<std::uint8_t>(OddParity(byte) ^ 0x80u);
}
constexpr std::uint8_t StripParity(std::uint8_t byte) {
  return static_cast<std::uint8_t>(byte & 0x7Fu);
}
// True when the byte, bit 7 included, has an odd number of one bits.
constexpr bool HasOddParity(std::uint8_t byte) {
  return OddParity(byte) == byte;
}

// Hamming 24/18: the 18 data bits of a triplet (bit 0 first) into three bytes sent
// least significant bit first; the six protection bits each give odd parity over their
// positions. For the triplets of packets X/26, X/27/4-15 and X/28.
void Hamming2418Encode(std::uint32_t data, std::span<std::uint8_t, 3> code);
// The 18 data bits (a single bit error corrected), or -1 for a triplet with more.
std::int32_t Hamming2418Decode(std::span<const std::uint8_t, 3> code);

void AddOddParity(std::span<std::uint8_t> bytes);
void AddEvenParity(std::span<std::uint8_t> bytes);
void StripParity(std::span<std::uint8_t> bytes);

}  // namespace pagora
