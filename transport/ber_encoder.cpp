#include "transport/ber_encoder.h"

namespace pagora {

namespace {

// Minimal byte count of a non-negative value whose top content bit must stay clear.
std::uint32_t MinimalBytes(std::uint64_t v) {
  std::uint32_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  // A top byte with bit 7 set would read as negative: one more byte (0x00 or 0xFF).
  if (((v >> (8 * (n - 1))) & 0x80) != 0) ++n;
  return n;
}

}  // namespace

std::uint32_t BER_IntegerContentSize(std::int64_t value) {
  // A negative value has the same size as its complement, written complemented.
  const std::uint64_t v =
      value >= 0 ? static_cast<std::uint64_t>(value) : ~static_cast<std::uint64_t>(value);
  return MinimalBytes(v);
}

std::uint32_t BER_LengthSize(std::uint32_t length) {
  if (length < 128) return 1;
  std::uint32_t n = 1;
  while (n < 4 && (length >> (8 * n)) != 0) ++n;
  return 1 + n;
}

void BER_PutLength(BER_ByteSink& sink, std::uint32_t length) {
  if (length < 128) {
    sink.Put(static_cast<std::uint8_t>(length));
    return;
  }
  const std::uint32_t n = BER_LengthSize(length) - 1;
  sink.Put(static_cast<std::uint8_t>(0x80 + n));
  for (std::uint32_t i = n; i-- > 0;) sink.Put(static_cast<std::uint8_t>(length >> (8 * i)));
}

void BER_PutInteger(BER_ByteSink& sink, PartKind kind, std::int64_t value) {
  const std::int64_t v = ValueAsKind(kind, value);
  const std::uint32_t n = BER_IntegerContentSize(v);
  sink.Put(kBerTagInteger);
  sink.Put(static_cast<std::uint8_t>(n));
  // Two's complement bytes, most significant first; shifting the signed value keeps the
  // sign bytes (0xFF) above a negative value's own bytes.
  const auto bits = static_cast<std::uint64_t>(v);
  for (std::uint32_t i = n; i-- > 0;) {
    const std::uint64_t byte = i >= 8 ? (v < 0 ? 0xFF : 0x00) : (bits >> (8 * i)) & 0xFF;
    sink.Put(static_cast<std::uint8_t>(byte));
  }
}

void BER_PutString(BER_ByteSink& sink, std::span<const std::uint8_t> bytes) {
  sink.Put(kBerTagOctetString);
  BER_PutLength(sink, static_cast<std::uint32_t>(bytes.size()));
  sink.Put(bytes);
}

void BER_PutSequenceHeader(BER_ByteSink& sink, std::uint32_t length) {
  sink.Put(kBerTagSequence);
  BER_PutLength(sink, length);
}

}  // namespace pagora
