#include "access/des.h"

#include <algorithm>
#include <cstddef>

namespace pagora {
namespace {

// Bit positions count from 1 at the most significant bit of the input, as in FIPS 46-3.
// The tables keep the layout of the standard, eight or six entries to a row.
// clang-format off
constexpr std::array<std::uint8_t, 64> kInitialPermutation = {
    58, 50, 42, 34, 26, 18, 10, 2,
    60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17,  9, 1,
    59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5,
    63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::array<std::uint8_t, 64> kFinalPermutation = {
    40, 8, 48, 16, 56, 24, 64, 32,
    39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30,
    37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28,
    35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26,
    33, 1, 41,  9, 49, 17, 57, 25};

constexpr std::array<std::uint8_t, 48> kExpansion = {
    32,  1,  2,  3,  4,  5,
     4,  5,  6,  7,  8,  9,
     8,  9, 10, 11, 12, 13,
    12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21,
    20, 21, 22, 23, 24, 25,
    24, 25, 26, 27, 28, 29,
    28, 29, 30, 31, 32,  1};

constexpr std::array<std::uint8_t, 32> kPermutation = {
    16,  7, 20, 21,
    29, 12, 28, 17,
     1, 15, 23, 26,
     5, 18, 31, 10,
     2,  8, 24, 14,
    32, 27,  3,  9,
    19, 13, 30,  6,
    22, 11,  4, 25};

constexpr std::array<std::uint8_t, 56> kPermutedChoice1 = {
    57, 49, 41, 33, 25, 17,  9,
     1, 58, 50, 42, 34, 26, 18,
    10,  2, 59, 51, 43, 35, 27,
    19, 11,  3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15,
     7, 62, 54, 46, 38, 30, 22,
    14,  6, 61, 53, 45, 37, 29,
    21, 13,  5, 28, 20, 12,  4};

constexpr std::array<std::uint8_t, 48> kPermutedChoice2 = {
    14, 17, 11, 24,  1,  5,
     3, 28, 15,  6, 21, 10,
    23, 19, 12,  4, 26,  8,
    16,  7, 27, 20, 13,  2,
    41, 52, 31, 37, 47, 55,
    30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53,
    46, 42, 50, 36, 29, 32};

constexpr std::array<std::uint8_t, 16> kKeyShifts = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes S1 to S8, each as four rows of sixteen columns.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};
// clang-format on

// Output bit i (from the most significant) is input bit table[i] of an input of
// `input_bits` bits.
template <std::size_t N>
std::uint64_t Permute(std::uint64_t input, int input_bits,
                      const std::array<std::uint8_t, N>& table) {
  std::uint64_t output = 0;
  for (const std::uint8_t position : table) {
    output = (output << 1) | ((input >> (input_bits - position)) & 1U);
  }
  return output;
}

std::uint64_t Rotate28(std::uint64_t half, int shift) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 28) - 1;
  return ((half << shift) | (half >> (28 - shift))) & kMask;
}

// The cipher function f(R, K) of one round.
std::uint32_t Feistel(std::uint32_t right, std::uint64_t subkey) {
  const std::uint64_t mixed = Permute(right, 32, kExpansion) ^ subkey;
  std::uint32_t substituted = 0;
  for (int box = 0; box < 8; ++box) {
    const auto six = static_cast<unsigned>((mixed >> (42 - 6 * box)) & 0x3FU);
    const unsigned row = ((six >> 4) & 2U) | (six & 1U);
    const unsigned column = (six >> 1) & 0xFU;
    substituted = (substituted << 4) | kSBoxes[box][row * 16 + column];
  }
  return static_cast<std::uint32_t>(Permute(substituted, 32, kPermutation));
}

std::uint64_t Load(std::span<const std::uint8_t, 8> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

Des::Block Store(std::uint64_t value) {
  Des::Block bytes{};
  for (std::size_t i = bytes.size(); i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(value & 0xFFU);
    value >>= 8;
  }
  return bytes;
}

}  // namespace

Des::Des(std::span<const std::uint8_t, 8> key) {
  const std::uint64_t permuted = Permute(Load(key), 64, kPermutedChoice1);
  std::uint64_t c = permuted >> 28;
  std::uint64_t d = permuted & ((std::uint64_t{1} << 28) - 1);
  for (std::size_t round = 0; round < subkeys_.size(); ++round) {
    c = Rotate28(c, kKeyShifts[round]);
    d = Rotate28(d, kKeyShifts[round]);
    subkeys_[round] = Permute((c << 28) | d, 56, kPermutedChoice2);
  }
}

std::uint64_t Des::Crypt(std::uint64_t block, bool decipher) const {
  const std::uint64_t permuted = Permute(block, 64, kInitialPermutation);
  auto left = static_cast<std::uint32_t>(permuted >> 32);
  auto right = static_cast<std::uint32_t>(permuted & 0xFFFFFFFFU);
  for (std::size_t round = 0; round < subkeys_.size(); ++round) {
    const std::uint64_t subkey = subkeys_[decipher ? subkeys_.size() - 1 - round : round];
    const std::uint32_t next = left ^ Feistel(right, subkey);
    left = right;
    right = next;
  }
  // The halves are swapped once more before the final permutation.
  const std::uint64_t preoutput = (std::uint64_t{right} << 32) | left;
  return Permute(preoutput, 64, kFinalPermutation);
}

Des::Block Des::Encipher(std::span<const std::uint8_t, 8> block) const {
  return Store(Crypt(Load(block), false));
}

Des::Block Des::Decipher(std::span<const std::uint8_t, 8> block) const {
  return Store(Crypt(Load(block), true));
}

std::vector<std::uint8_t> DesCbcEncipher(const Des& des, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.size());
  Des::Block chain{};  // the zero initial vector, then each ciphertext block
  std::size_t pos = 0;
  for (; pos + 8 <= data.size(); pos += 8) {
    Des::Block input{};
    for (std::size_t i = 0; i < 8; ++i) {
      input[i] = static_cast<std::uint8_t>(data[pos + i] ^ chain[i]);
    }
    chain = des.Encipher(input);
    std::copy(chain.begin(), chain.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  if (pos < data.size()) {
    const Des::Block pad = des.Encipher(chain);
    for (std::size_t i = 0; pos + i < data.size(); ++i) {
      out[pos + i] = static_cast<std::uint8_t>(data[pos + i] ^ pad[i]);
    }
  }
  return out;
}

}  // namespace pagora
