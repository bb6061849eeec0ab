// The Hamming 24/18 coding of triplets (packets X/26, X/27/4-15, X/28) against libzvbi,
// a coder written outside this project: every 18-bit value is coded to the same three
// bytes, and decoding agrees on every single-bit error and on double-bit errors.
#include <gtest/gtest.h>
#include <libzvbi.h>

#include <array>
#include <cstdint>
#include <span>

#include "teletext/hamming.h"

namespace pagora {
namespace {

std::int32_t Decode(const std::array<std::uint8_t, 3>& code) {
  return Hamming2418Decode(std::span<const std::uint8_t, 3>(code));
}

TEST(Hamming2418Test, AgreesWithLibzvbiOnEveryValueAndEverySingleBitError) {
  int mismatches = 0;
  for (std::uint32_t value = 0; value < (1u << 18) && mismatches < 10; ++value) {
    std::array<std::uint8_t, 3> ours{};
    Hamming2418Encode(value, ours);
    std::array<std::uint8_t, 3> theirs{};
    vbi_ham24p(theirs.data(), value);
    if (ours != theirs || Decode(ours) != static_cast<std::int32_t>(value)) {
      ADD_FAILURE() << "value " << value;
      ++mismatches;
      continue;
    }
    for (int bit = 0; bit < 24; ++bit) {
      std::array<std::uint8_t, 3> damaged = ours;
      damaged[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      if (Decode(damaged) != vbi_unham24p(damaged.data()) ||
          Decode(damaged) != static_cast<std::int32_t>(value)) {
        ADD_FAILURE() << "value " << value << ", bit " << bit;
        ++mismatches;
      }
    }
  }
}

TEST(Hamming2418Test, DoubleBitErrorsAreRefused) {
  for (std::uint32_t value = 0; value < (1u << 18); value += 4099) {
    std::array<std::uint8_t, 3> code{};
    Hamming2418Encode(value, code);
    for (int first = 0; first < 24; ++first) {
      for (int second = first + 1; second < 24; ++second) {
        std::array<std::uint8_t, 3> damaged = code;
        damaged[static_cast<std::size_t>(first / 8)] ^= static_cast<std::uint8_t>(1u << (first % 8));
        damaged[static_cast<std::size_t>(second / 8)] ^=
            static_cast<std::uint8_t>(1u << (second % 8));
        ASSERT_LT(Decode(damaged), 0) << value << " " << first << " " << second;
        ASSERT_LT(vbi_unham24p(damaged.data()), 0) << value << " " << first << " " << second;
      }
    }
  }
}

}  // namespace
}  // namespace pagora
