// BER encoder primitives: the size pass (byte counts of integers, lengths and elements)
// and the write pass (identifier, length and content bytes into a sink). Only definite
// minimal lengths, minimal integers and the universal INTEGER, OCTET STRING and
// SEQUENCE are written. The protocol object encoder drives both passes over one walk,
// carrying SEQUENCE lengths from the size pass to the write pass in a BER_LengthsList.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/ber_byte_sink.h"
#include "transport/ber_part_kind.h"

namespace pagora {

inline constexpr std::uint8_t kBerTagInteger = 0x02;
inline constexpr std::uint8_t kBerTagOctetString = 0x04;
inline constexpr std::uint8_t kBerTagSequence = 0x30;  // tag 16, constructed

// Content bytes of the minimal two's-complement form of `value` (1 to 9).
std::uint32_t BER_IntegerContentSize(std::int64_t value);
// The same for a value taken as the type of an integer kind (1 to 5).
inline std::uint32_t BER_IntegerContentSize(PartKind kind, std::int64_t value) {
  return BER_IntegerContentSize(ValueAsKind(kind, value));
}
// Bytes of the length octets for a content length.
std::uint32_t BER_LengthSize(std::uint32_t length);
// Bytes of a whole element with a one-byte identifier.
inline std::uint32_t BER_ElementSize(std::uint32_t content_length) {
  return 1 + BER_LengthSize(content_length) + content_length;
}
inline std::uint32_t BER_IntegerSize(PartKind kind, std::int64_t value) {
  return BER_ElementSize(BER_IntegerContentSize(kind, value));
}

// The content lengths of the SEQUENCEs of one encoding, in the order their headers are
// written. The size pass reserves an entry before it knows the length and fills it
// afterwards; the write pass takes them from the front.
class BER_LengthsList {
 public:
  std::size_t Reserve() {
    lengths_.push_back(0);
    return lengths_.size() - 1;
  }
  void Set(std::size_t entry, std::uint32_t length) { lengths_[entry] = length; }
  std::uint32_t At(std::size_t entry) const { return lengths_[entry]; }
  // The next length for the write pass; 0 when the list is exhausted (a bug of the walk).
  std::uint32_t Next() { return next_ < lengths_.size() ? lengths_[next_++] : 0; }
  void Rewind() { next_ = 0; }
  void Clear() {
    lengths_.clear();
    next_ = 0;
  }
  std::size_t Size() const { return lengths_.size(); }
  bool AllTaken() const { return next_ == lengths_.size(); }

 private:
  std::vector<std::uint32_t> lengths_;
  std::size_t next_ = 0;
};

void BER_PutLength(BER_ByteSink& sink, std::uint32_t length);
// 0x02, a one-byte length and the minimal content of `value` taken as `kind`.
void BER_PutInteger(BER_ByteSink& sink, PartKind kind, std::int64_t value);
// 0x04, the length and the bytes unchanged.
void BER_PutString(BER_ByteSink& sink, std::span<const std::uint8_t> bytes);
// 0x30 and the length.
void BER_PutSequenceHeader(BER_ByteSink& sink, std::uint32_t length);
// 0x30 and the next length of the list.
inline void BER_PutSequenceHeader(BER_ByteSink& sink, BER_LengthsList& lengths) {
  BER_PutSequenceHeader(sink, lengths.Next());
}

}  // namespace pagora
