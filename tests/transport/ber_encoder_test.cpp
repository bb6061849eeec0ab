#include "transport/ber_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "transport/ber_byte_sink.h"
#include "transport/ber_test_util.h"

namespace pagora {
namespace {

using testing_ber::Bytes;
using testing_ber::Hex;
using testing_ber::ToHex;

Bytes PutInteger(PartKind kind, std::int64_t value) {
  Bytes out;
  BER_VectorSink sink(out);
  BER_PutInteger(sink, kind, value);
  return out;
}

struct IntegerCase {
  PartKind kind;
  std::int64_t value;
  const char* expected;
};

TEST(BerEncoderTest, IntegersAreMinimalPerKind) {
  const IntegerCase cases[] = {
      {PartKind::Int, 0, "02 01 00"},
      {PartKind::Int, 200, "02 02 00 C8"},
      {PartKind::Int, -1, "02 01 FF"},
      {PartKind::Int, -129, "02 02 FF 7F"},
      {PartKind::Int, 128, "02 02 00 80"},
      {PartKind::Int, -128, "02 01 80"},
      {PartKind::Int, 127, "02 01 7F"},
      {PartKind::Int, -256, "02 02 FF 00"},
      {PartKind::Int, std::numeric_limits<std::int32_t>::max(), "02 04 7F FF FF FF"},
      {PartKind::Int, std::numeric_limits<std::int32_t>::min(), "02 04 80 00 00 00"},
      {PartKind::Long, -32769, "02 03 FF 7F FF"},
      {PartKind::UChar, 255, "02 02 00 FF"},
      {PartKind::UChar, 127, "02 01 7F"},
      {PartKind::ULong, 4294967295, "02 05 00 FF FF FF FF"},
      {PartKind::UInt, 0x80000000, "02 05 00 80 00 00 00"},
      {PartKind::UInt, 0x7FFFFFFF, "02 04 7F FF FF FF"},
      {PartKind::UShort, 65535, "02 03 00 FF FF"},
      {PartKind::UShort, 256, "02 02 01 00"},
      {PartKind::Short, -32768, "02 02 80 00"},
      {PartKind::Short, 32767, "02 02 7F FF"},
      // A value is taken as its kind's type before it is coded.
      {PartKind::Char, 200, "02 01 C8"},  // -56
      {PartKind::SChar, -1, "02 01 FF"},
      {PartKind::UChar, -1, "02 02 00 FF"},  // 255
      {PartKind::UShort, -1, "02 03 00 FF FF"},
      {PartKind::ULong, -1, "02 05 00 FF FF FF FF"},
      {PartKind::Int, 4294967295, "02 01 FF"},  // -1
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " value " << c.value);
    const Bytes written = PutInteger(c.kind, c.value);
    EXPECT_EQ(ToHex(written), ToHex(Hex(c.expected)));
    EXPECT_EQ(BER_IntegerSize(c.kind, c.value), written.size());
  }
}

// Minimal form: no leading 00 before a byte with bit 7 clear, no leading FF before a
// byte with bit 7 set; the sign of the first byte matches the value's.
void ExpectMinimal(PartKind kind, std::int64_t value) {
  const Bytes b = PutInteger(kind, value);
  ASSERT_GE(b.size(), 3u);
  ASSERT_EQ(b[1] + 2u, b.size());
  EXPECT_EQ(BER_IntegerSize(kind, value), b.size());
  const std::int64_t v = ValueAsKind(kind, value);
  EXPECT_EQ((b[2] & 0x80) != 0, v < 0) << v;
  if (b.size() > 3) {
    EXPECT_FALSE(b[2] == 0x00 && (b[3] & 0x80) == 0) << v;
    EXPECT_FALSE(b[2] == 0xFF && (b[3] & 0x80) != 0) << v;
  }
  // The content read back as two's complement is the value.
  std::int64_t back = (b[2] & 0x80) != 0 ? -1 : 0;
  for (std::size_t i = 2; i < b.size(); ++i) back = back * 256 + b[i];
  EXPECT_EQ(back, v);
}

TEST(BerEncoderTest, EverySixteenBitValueIsMinimal) {
  for (std::int64_t v = -32768; v <= 65535; ++v) {
    ExpectMinimal(v < 0 ? PartKind::Short : PartKind::UShort, v);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BerEncoderTest, ThirtyTwoBitBoundariesAreMinimal) {
  for (int bit = 0; bit < 32; ++bit) {
    const std::int64_t p = std::int64_t{1} << bit;
    for (std::int64_t v : {p - 1, p, p + 1, -p - 1, -p, -p + 1}) {
      ExpectMinimal(PartKind::Int, v);
      if (v >= 0) ExpectMinimal(PartKind::ULong, v);
    }
  }
  ExpectMinimal(PartKind::ULong, 4294967295);
}

TEST(BerEncoderTest, LengthsUseTheShortestDefiniteForm) {
  const struct {
    std::uint32_t length;
    const char* expected;
  } cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "81 80"},
      {255, "81 FF"},
      {256, "82 01 00"},
      {300, "82 01 2C"},
      {65535, "82 FF FF"},
      {65536, "83 01 00 00"},
      {0x01000000, "84 01 00 00 00"},
      {0xFFFFFFFF, "84 FF FF FF FF"},
  };
  for (const auto& c : cases) {
    Bytes out;
    BER_VectorSink sink(out);
    BER_PutLength(sink, c.length);
    EXPECT_EQ(ToHex(out), ToHex(Hex(c.expected))) << c.length;
    EXPECT_EQ(BER_LengthSize(c.length), out.size()) << c.length;
  }
}

TEST(BerEncoderTest, StringsAndSequenceHeaders) {
  Bytes out;
  BER_VectorSink sink(out);
  BER_PutString(sink, {});
  EXPECT_EQ(ToHex(out), "04 00");

  out.clear();
  const Bytes text = Hex("41 C0 DB 00");
  BER_PutString(sink, text);
  EXPECT_EQ(ToHex(out), "04 04 41 C0 DB 00");

  out.clear();
  BER_PutSequenceHeader(sink, 300);
  EXPECT_EQ(ToHex(out), "30 82 01 2C");
  EXPECT_EQ(BER_ElementSize(300), 304u);

  // The write pass takes the lengths in the order the size pass reserved them.
  BER_LengthsList lengths;
  const std::size_t outer = lengths.Reserve();
  const std::size_t inner = lengths.Reserve();
  lengths.Set(inner, 3);
  lengths.Set(outer, 5);
  out.clear();
  BER_PutSequenceHeader(sink, lengths);
  BER_PutSequenceHeader(sink, lengths);
  EXPECT_EQ(ToHex(out), "30 05 30 03");
  EXPECT_TRUE(lengths.AllTaken());
}

}  // namespace
}  // namespace pagora
