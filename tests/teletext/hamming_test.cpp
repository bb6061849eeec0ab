#include "teletext/hamming.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>

namespace pagora {
namespace {

// Reference decoder written from the parity checks of the code, independent of the
// nearest-code table of the implementation. Bits b1..b8 are bits 0..7 of the byte;
// data bits are b2, b4, b6, b8.
int Bit(unsigned byte, int n) {
  return static_cast<int>((byte >> (n - 1)) & 1u);
}

int ReferenceDecode(unsigned byte) {
  const int a = Bit(byte, 1) ^ Bit(byte, 2) ^ Bit(byte, 6) ^ Bit(byte, 8);
  const int b = Bit(byte, 2) ^ Bit(byte, 3) ^ Bit(byte, 4) ^ Bit(byte, 8);
  const int c = Bit(byte, 2) ^ Bit(byte, 4) ^ Bit(byte, 5) ^ Bit(byte, 6);
  const int d = std::popcount(byte) & 1;
  const bool checks_pass = a == 1 && b == 1 && c == 1;
  if (!checks_pass && d == 1) return -1;  // two errors
  if (!checks_pass) {
    // One error: the failing checks name the bit.
    const int failing = (a == 0 ? 4 : 0) | (b == 0 ? 2 : 0) | (c == 0 ? 1 : 0);
    int wrong = 0;
    switch (failing) {
      case 4:
        wrong = 1;
        break;
      case 7:
        wrong = 2;
        break;
      case 2:
        wrong = 3;
        break;
      case 3:
        wrong = 4;
        break;
      case 1:
        wrong = 5;
        break;
      case 5:
        wrong = 6;
        break;
      case 6:
        wrong = 8;
        break;
      default:
        return -1;
    }
    byte ^= 1u << (wrong - 1);
  }
  // checks pass with d == 0: the error is in b7, the data bits are right.
  return Bit(byte, 2) | Bit(byte, 4) << 1 | Bit(byte, 6) << 2 | Bit(byte, 8) << 3;
}

// Reference encoder: parity bits chosen so that every check gives 1.
unsigned ReferenceEncode(unsigned value) {
  const unsigned d1 = value & 1u, d2 = (value >> 1) & 1u, d3 = (value >> 2) & 1u,
                 d4 = (value >> 3) & 1u;
  const unsigned p1 = 1u ^ d1 ^ d3 ^ d4;
  const unsigned p2 = 1u ^ d1 ^ d2 ^ d4;
  const unsigned p3 = 1u ^ d1 ^ d2 ^ d3;
  unsigned byte = p1 | d1 << 1 | p2 << 2 | d2 << 3 | p3 << 4 | d3 << 5 | d4 << 7;
  const unsigned p4 = (std::popcount(byte) & 1u) ^ 1u;  // whole byte odd
  return byte | p4 << 6;
}

TEST(HammingTest, EncodeTableMatchesReference) {
  for (unsigned v = 0; v < 16; ++v) {
    std::uint8_t code = 0xFF;
    ASSERT_TRUE(Hamming84Encode(v, code));
    EXPECT_EQ(code, ReferenceEncode(v)) << v;
    EXPECT_EQ(Hamming84Nibble(v), code);
  }
}

TEST(HammingTest, EveryByteDecodesLikeTheReference) {
  int valid = 0, corrected = 0, refused = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    const int got = Hamming84Decode(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(got, ReferenceDecode(byte)) << "byte 0x" << std::hex << byte;
    if (got < 0) {
      ++refused;
    } else if (Hamming84Nibble(static_cast<unsigned>(got)) == byte) {
      ++valid;
    } else {
      ++corrected;
    }
  }
  EXPECT_EQ(valid, 16);
  EXPECT_EQ(corrected, 16 * 8);
  EXPECT_EQ(refused, 256 - 16 - 16 * 8);
}

TEST(HammingTest, OneFlippedBitIsCorrectedTwoAreRefused) {
  for (unsigned v = 0; v < 16; ++v) {
    const std::uint8_t code = kHamming84Codes[v];
    EXPECT_EQ(Hamming84Decode(code), static_cast<int>(v));
    for (unsigned i = 0; i < 8; ++i) {
      EXPECT_EQ(Hamming84Decode(static_cast<std::uint8_t>(code ^ (1u << i))), static_cast<int>(v))
          << v << " bit " << i;
      for (unsigned j = i + 1; j < 8; ++j) {
        EXPECT_EQ(Hamming84Decode(static_cast<std::uint8_t>(code ^ (1u << i) ^ (1u << j))), -1)
            << v << " bits " << i << "," << j;
      }
    }
  }
}

TEST(HammingTest, BufferOperationsReportAnyFailure) {
  std::uint8_t code = 0x55;
  EXPECT_FALSE(Hamming84Encode(16, code));
  EXPECT_EQ(code, 0);

  std::array<std::uint8_t, 4> values = {0, 7, 15, 3};
  EXPECT_TRUE(Hamming84EncodeBuffer(values));
  EXPECT_EQ(values, (std::array<std::uint8_t, 4>{0x15, 0x2F, 0xEA, 0x5E}));
  EXPECT_FALSE(Hamming84AnyUndecodable(values));
  EXPECT_TRUE(Hamming84DecodeBuffer(values));
  EXPECT_EQ(values, (std::array<std::uint8_t, 4>{0, 7, 15, 3}));

  std::array<std::uint8_t, 3> bad = {1, 200, 2};
  EXPECT_FALSE(Hamming84EncodeBuffer(bad));
  EXPECT_EQ(bad, (std::array<std::uint8_t, 3>{0x02, 0x00, 0x49}));

  std::array<std::uint8_t, 20> coded{};
  coded.fill(0x15);
  EXPECT_FALSE(Hamming84AnyUndecodable(coded));
  coded[19] = 0x15 ^ 0x03;  // two bits off
  EXPECT_TRUE(Hamming84AnyUndecodable(coded));
  EXPECT_FALSE(Hamming84DecodeBuffer(coded));
}

TEST(ParityTest, Examples) {
  struct Case {
    std::uint8_t in, odd, even;
  };
  const Case cases[] = {
      {0x20, 0x20, 0xA0},  // blank: one bit, already odd
      {0x41, 0xC1, 0x41},  // "A", two bits
      {0x07, 0x07, 0x87},  // three bits already odd
      {0x87, 0x07, 0x87},  // bit 7 is recomputed, not kept
      {0x00, 0x80, 0x00}, {0x7F, 0x7F, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OddParity(c.in), c.odd) << int{c.in};
    EXPECT_EQ(EvenParity(c.in), c.even) << int{c.in};
    EXPECT_EQ(StripParity(c.odd), c.in & 0x7F);
  }
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(std::popcount(static_cast<unsigned>(OddParity(byte))) % 2, 1);
    EXPECT_EQ(HasOddParity(byte), std::popcount(b) % 2 == 1);
  }

  std::array<std::uint8_t, 3> text = {'A', ' ', 0x07};
  AddOddParity(text);
  EXPECT_EQ(text, (std::array<std::uint8_t, 3>{0xC1, 0x20, 0x07}));
  StripParity(text);
  EXPECT_EQ(text, (std::array<std::uint8_t, 3>{'A', ' ', 0x07}));
  AddEvenParity(text);
  EXPECT_EQ(text, (std::array<std::uint8_t, 3>{0x41, 0xA0, 0x87}));
}

}  // namespace
}  // namespace pagora
