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

namespace {

// Positions 1 to 24 of a triplet as bits 0 to 23; the data bits take the positions
// that are no power of two, below 24.
constexpr std::array<int, 18> kDataPositions = {3,  5,  6,  7,  9,  10, 11, 12, 13,
                                                14, 15, 17, 18, 19, 20, 21, 22, 23};

// Parity (1 for odd) of the positions 1 to 23 whose number has bit k set.
unsigned TestParity(std::uint32_t word, int k) {
  unsigned ones = 0;
  for (int p = 1; p <= 23; ++p) {
    if (((p >> k) & 1) != 0) ones += (word >> (p - 1)) & 1u;
  }
  return ones & 1u;
}

unsigned WordParity(std::uint32_t word) {
  unsigned ones = 0;
  for (int b = 0; b < 24; ++b) ones += (word >> b) & 1u;
  return ones & 1u;
}

}  // namespace

void Hamming2418Encode(std::uint32_t data, std::span<std::uint8_t, 3> code) {
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < kDataPositions.size(); ++i) {
    word |= ((data >> i) & 1u) << (kDataPositions[i] - 1);
  }
  for (int k = 0; k < 5; ++k) {
    if (TestParity(word, k) == 0) word |= 1u << ((1 << k) - 1);
  }
  if (WordParity(word) == 0) word |= 1u << 23;
  for (std::size_t b = 0; b < 3; ++b) code[b] = static_cast<std::uint8_t>(word >> (8 * b));
}

std::int32_t Hamming2418Decode(std::span<const std::uint8_t, 3> code) {
  std::uint32_t word = static_cast<std::uint32_t>(code[0]) |
                       static_cast<std::uint32_t>(code[1]) << 8 |
                       static_cast<std::uint32_t>(code[2]) << 16;
  int syndrome = 0;
  for (int k = 0; k < 5; ++k) {
    if (TestParity(word, k) == 0) syndrome |= 1 << k;
  }
  if (WordParity(word) == 1) {
    if (syndrome != 0) return -1;  // two bits wrong
  } else if (syndrome != 0) {
    if (syndrome > 23) return -1;
    word ^= 1u << (syndrome - 1);  // one bit wrong: put it right
  }
  std::int32_t data = 0;
  for (std::size_t i = 0; i < kDataPositions.size(); ++i) {
    data |= static_cast<std::int32_t>((word >> (kDataPositions[i] - 1)) & 1u) << i;
  }
  return data;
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
