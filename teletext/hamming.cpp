#include "teletext/hamming.h"

#include <bit>

namespace pagora {
namespace {

// Decode table: a code byte gives its value, a byte one bit away from exactly one code
// byte gives that code's value, every other byte -1. The code has distance 4, so a
// byte at distance 1 is never near two codes; bytes at distance 2 are refused.
constexpr std::array<std::int8_t, 256> MakeDecodeTable() {
  std::array<std::int8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    int value = -1;
    int candidates = 0;
    for (unsigned v = 0; v < 16; ++v) {
      const int distance = std::popcount(byte ^ kHamming84Codes[v]);
      if (distance == 0) {
        value = static_cast<int>(v);
        candidates = 1;
        break;
      }
      if (distance == 1) {
        value = static_cast<int>(v);
        ++candidates;
      }
    }
    table[byte] = static_cast<std::int8_t>(candidates == 1 ? value : -1);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

bool Hamming84Encode(unsigned value, std::uint8_t& code) {
  if (value > 15) {
    code = 0;
    return false;
  }
  code = kHamming84Codes[value];
  return true;
}

bool Hamming84EncodeBuffer(std::span<std::uint8_t> bytes) {
  bool ok = true;
  for (std::uint8_t& b : bytes) ok = Hamming84Encode(b, b) && ok;
  return ok;
}

int Hamming84Decode(std::uint8_t code) {
  return kDecodeTable[code];
}

bool Hamming84DecodeBuffer(std::span<std::uint8_t> bytes) {
  bool ok = true;
  for (std::uint8_t& b : bytes) {
    const int v = kDecodeTable[b];
    ok = ok && v >= 0;
    b = static_cast<std::uint8_t>(v >= 0 ? v : 0);
  }
  return ok;
}

bool Hamming84AnyUndecodable(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    if (kDecodeTable[b] < 0) return true;
  }
  return false;
}

void AddOddParity(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = OddParity(b);
}

void AddEvenParity(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = EvenParity(b);
}

void StripParity(std::span<std::uint8_t> bytes) {
  for (std::uint8_t& b : bytes) b = StripParity(b);
}

}  // namespace pagora
