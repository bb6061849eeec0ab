#include "transport/ber_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/ber_byte_source.h"
#include "transport/ber_test_util.h"

namespace pagora {
namespace {

using testing_ber::Bytes;
using testing_ber::Hex;

// Logs every notification and answers each question as configured.
class RecordingNotify : public BER_DecoderNotify {
 public:
  BER_Action indefinite_string = BER_Action::Skip;
  BER_Action constructed_string = BER_Action::Skip;
  BER_Action primitive_string = BER_Action::ReadString;
  BER_Action indefinite_sequence = BER_Action::Parse;
  BER_Action sequence = BER_Action::Parse;
  BER_Action other = BER_Action::Skip;
  BER_Action integer = BER_Action::DecodeInteger;
  std::vector<std::string> log;
  BER_ElementHeader last_other;

  BER_Action OnIndefiniteString() override { return Log("IndefString", indefinite_string); }
  BER_Action OnConstructedString() override { return Log("ConsString", constructed_string); }
  BER_Action OnPrimitiveString() override { return Log("PrimString", primitive_string); }
  bool OnStringValue(std::span<const std::uint8_t> bytes) override {
    log.push_back("Value '" + std::string(bytes.begin(), bytes.end()) + "'");
    return true;
  }
  BER_Action OnIndefiniteSequence() override { return Log("IndefSeq", indefinite_sequence); }
  BER_Action OnSequenceBegin() override { return Log("SeqBegin", sequence); }
  bool OnSequenceEnd() override {
    log.push_back("SeqEnd");
    return true;
  }
  BER_Action OnOtherElement(const BER_ElementHeader& h) override {
    last_other = h;
    return Log("Other", other);
  }
  bool OnEndOfContents() override {
    log.push_back("EOC");
    return true;
  }
  BER_Action OnInteger() override { return Log("Integer", integer); }
  bool OnNegativeInteger(std::int32_t v) override {
    log.push_back("Neg " + std::to_string(v));
    return true;
  }
  bool OnNonNegativeInteger(std::uint32_t v) override {
    log.push_back("NonNeg " + std::to_string(v));
    return true;
  }

 private:
  BER_Action Log(const char* what, BER_Action answer) {
    log.emplace_back(what);
    return answer;
  }
};

std::string Join(const std::vector<std::string>& log) {
  std::string out;
  for (const std::string& s : log) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool Decode(const Bytes& bytes, RecordingNotify& notify, std::size_t* consumed = nullptr) {
  BER_SpanSource source(bytes);
  const bool ok = BER_Decoder::DecodeElement(source, notify);
  if (consumed != nullptr) *consumed = source.Consumed();
  return ok;
}

struct EventCase {
  const char* name;
  const char* bytes;
  const char* events;
};

TEST(BerDecoderTest, ReportsElementsInOrder) {
  const EventCase cases[] = {
      {"indefinite sequence holding 5", "30 80 02 01 05 00 00", "IndefSeq, Integer, NonNeg 5, EOC"},
      {"definite sequence", "30 06 02 01 05 04 01 41",
       "SeqBegin, Integer, NonNeg 5, PrimString, "
       "Value 'A', SeqEnd"},
      {"empty sequence", "30 00", "SeqBegin, SeqEnd"},
      {"low 32 bits of a long integer", "02 05 01 00 00 00 05", "Integer, NonNeg 5"},
      {"unsigned 32 bits", "02 05 00 FF FF FF FF", "Integer, NonNeg 4294967295"},
      {"negative", "02 01 80", "Integer, Neg -128"},
      {"negative two bytes", "02 02 FF 7F", "Integer, Neg -129"},
      {"empty string", "04 00", "PrimString, Value ''"},
      {"long-form length", "04 81 03 41 42 43", "PrimString, Value 'ABC'"},
      {"long-form length with leading zero", "04 82 00 01 41", "PrimString, Value 'A'"},
      {"high tag skipped by its length", "1F 81 00 02 AA BB", "Other"},
      {"constructed string skipped", "24 03 04 01 41", "ConsString"},
      {"nested sequences", "30 04 30 02 30 00",
       "SeqBegin, SeqBegin, SeqBegin, SeqEnd, SeqEnd, "
       "SeqEnd"},
  };
  for (const EventCase& c : cases) {
    RecordingNotify notify;
    const Bytes bytes = Hex(c.bytes);
    std::size_t consumed = 0;
    EXPECT_TRUE(Decode(bytes, notify, &consumed)) << c.name;
    EXPECT_EQ(consumed, bytes.size()) << c.name;
    EXPECT_EQ(Join(notify.log), c.events) << c.name;
  }
}

TEST(BerDecoderTest, HighTagNumberHeader) {
  RecordingNotify notify;
  ASSERT_TRUE(Decode(Hex("1F 81 00 02 AA BB"), notify));
  EXPECT_EQ(notify.last_other.cls, 0x00);
  EXPECT_EQ(notify.last_other.constructed, 0x00);
  EXPECT_EQ(notify.last_other.tag, 128u);
  EXPECT_FALSE(notify.last_other.indefinite);
  EXPECT_EQ(notify.last_other.length, 2u);

  BER_ElementHeader h;
  const Bytes bytes = Hex("BF 87 68 80");
  BER_SpanSource source(bytes);  // context-specific, constructed, tag 1000
  ASSERT_TRUE(BER_Decoder::ReadHeader(source, h));
  EXPECT_EQ(h.cls, 0x80);
  EXPECT_EQ(h.constructed, 0x20);
  EXPECT_EQ(h.tag, 1000u);
  EXPECT_TRUE(h.indefinite);
}

TEST(BerDecoderTest, OtherElementsTreatedAsAskedFor) {
  struct Case {
    const char* name;
    const char* bytes;
    BER_Action answer;
    const char* events;
  } cases[] = {
      {"as integer, not asked", "80 01 2A", BER_Action::DecodeInteger, "Other, NonNeg 42"},
      {"as string, not asked", "81 02 41 42", BER_Action::ReadString, "Other, Value 'AB'"},
      {"as sequence, ends reported", "A0 03 02 01 07", BER_Action::Parse,
       "Other, Integer, NonNeg 7, SeqEnd"},
      {"indefinite as sequence", "A0 80 02 01 07 00 00", BER_Action::Parse,
       "Other, Integer, NonNeg 7, EOC"},
      {"indefinite skipped to its end", "A0 80 02 01 07 30 80 00 00 00 00", BER_Action::Skip,
       "Other"},
      {"universal BOOLEAN skipped", "01 01 FF", BER_Action::Skip, "Other"},
  };
  for (const Case& c : cases) {
    RecordingNotify notify;
    notify.other = c.answer;
    const Bytes bytes = Hex(c.bytes);
    std::size_t consumed = 0;
    EXPECT_TRUE(Decode(bytes, notify, &consumed)) << c.name;
    EXPECT_EQ(consumed, bytes.size()) << c.name;
    EXPECT_EQ(Join(notify.log), c.events) << c.name;
  }
}

TEST(BerDecoderTest, ConstructedStringsParsedWhenAsked) {
  RecordingNotify notify;
  notify.indefinite_string = BER_Action::Parse;
  notify.constructed_string = BER_Action::Parse;
  EXPECT_TRUE(Decode(Hex("24 80 04 01 41 04 01 42 00 00"), notify));
  EXPECT_EQ(Join(notify.log), "IndefString, PrimString, Value 'A', PrimString, Value 'B', EOC");
  notify.log.clear();
  EXPECT_TRUE(Decode(Hex("24 03 04 01 41"), notify));
  EXPECT_EQ(Join(notify.log), "ConsString, PrimString, Value 'A'");
}

TEST(BerDecoderTest, NothingIsReportedWhileSkipping) {
  RecordingNotify notify;
  notify.indefinite_sequence = BER_Action::Skip;
  // An indefinite SEQUENCE holding an INTEGER, a string, a nested indefinite and a
  // definite SEQUENCE: only the outer question is asked.
  const Bytes bytes = Hex("30 80 02 01 05 04 01 41 30 80 02 01 01 00 00 30 02 05 00 00 00");
  std::size_t consumed = 0;
  EXPECT_TRUE(Decode(bytes, notify, &consumed));
  EXPECT_EQ(consumed, bytes.size());
  EXPECT_EQ(Join(notify.log), "IndefSeq");
}

TEST(BerDecoderTest, RejectsMalformedElements) {
  const struct {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"long-form length of value 0", "02 81 00"},
      {"empty integer", "02 00"},
      {"length byte FF", "04 FF"},
      {"primitive with indefinite length", "02 80 05 00 00"},
      {"constructed integer", "22 03 02 01 05"},
      {"indefinite integer", "22 80 02 01 05 00 00"},
      {"primitive sequence", "10 01 05"},
      {"end-of-contents at top", "00 00"},
      {"end-of-contents inside a definite sequence", "30 02 00 00"},
      {"end-of-contents with a length", "30 80 00 01 00"},
      {"constructed end-of-contents", "30 80 20 00"},
      {"inner element overruns a definite sequence", "30 03 02 02 00 01"},
      {"second element crosses the sequence end", "30 04 02 01 05 02 01 06"},
      {"source ends inside an element", "30 05 02 01"},
      {"source ends in the identifier", "1F 81"},
      {"source ends in the length", "04 82 01"},
      {"string longer than the source", "04 05 41 42"},
      {"string longer than its sequence", "30 02 04 05 41 42 43 44 45"},
      {"length beyond 32 bits", "04 85 01 00 00 00 00"},
      {"source ends before end-of-contents", "30 80 02 01 05"},
      {"empty source", ""},
  };
  for (const auto& c : cases) {
    RecordingNotify notify;
    EXPECT_FALSE(Decode(Hex(c.bytes), notify)) << c.name;
  }
}

TEST(BerDecoderTest, RejectsAnswersTheQuestionDoesNotAllow) {
  const struct {
    const char* name;
    const char* bytes;
    BER_Action RecordingNotify::*question;
    BER_Action answer;
  } cases[] = {
      {"integer read as string", "02 01 05", &RecordingNotify::integer, BER_Action::ReadString},
      {"integer parsed", "02 01 05", &RecordingNotify::integer, BER_Action::Parse},
      {"string decoded as integer", "04 01 05", &RecordingNotify::primitive_string,
       BER_Action::DecodeInteger},
      {"string parsed", "04 01 05", &RecordingNotify::primitive_string, BER_Action::Parse},
      {"sequence read as string", "30 00", &RecordingNotify::sequence, BER_Action::ReadString},
      {"sequence fail", "30 00", &RecordingNotify::sequence, BER_Action::Fail},
      {"indefinite sequence decoded", "30 80 00 00", &RecordingNotify::indefinite_sequence,
       BER_Action::DecodeInteger},
      {"other element fail", "81 01 00", &RecordingNotify::other, BER_Action::Fail},
      {"other primitive parsed", "81 01 00", &RecordingNotify::other, BER_Action::Parse},
      {"other constructed as integer", "A1 03 02 01 00", &RecordingNotify::other,
       BER_Action::DecodeInteger},
      {"unknown answer", "02 01 05", &RecordingNotify::integer, static_cast<BER_Action>(9)},
  };
  for (const auto& c : cases) {
    RecordingNotify notify;
    notify.*c.question = c.answer;
    EXPECT_FALSE(Decode(Hex(c.bytes), notify)) << c.name;
  }
}

TEST(BerDecoderTest, FailingNotificationStopsTheDecoding) {
  struct Refusing : RecordingNotify {
    bool OnNonNegativeInteger(std::uint32_t v) override {
      RecordingNotify::OnNonNegativeInteger(v);
      return v != 2;
    }
  } notify;
  EXPECT_FALSE(Decode(Hex("30 09 02 01 01 02 01 02 02 01 03"), notify));
  EXPECT_EQ(Join(notify.log), "SeqBegin, Integer, NonNeg 1, Integer, NonNeg 2");
}

Bytes NestedDefinite(int depth) {
  Bytes inner;
  for (int i = 0; i < depth; ++i) inner = testing_ber::Tlv(0x30, inner);
  return inner;
}

TEST(BerDecoderTest, NestingDepthIsLimited) {
  RecordingNotify notify;
  EXPECT_TRUE(Decode(NestedDefinite(BER_Decoder::kMaxNesting), notify));
  EXPECT_FALSE(Decode(NestedDefinite(BER_Decoder::kMaxNesting + 1), notify));

  // Deep indefinite nesting, parsed or skipped, fails without exhausting the stack.
  Bytes deep;
  for (int i = 0; i < 200000; ++i) deep.insert(deep.end(), {0x30, 0x80});
  RecordingNotify parse;
  EXPECT_FALSE(Decode(deep, parse));
  RecordingNotify skip;
  skip.indefinite_sequence = BER_Action::Skip;
  EXPECT_FALSE(Decode(deep, skip));
  EXPECT_EQ(skip.log.size(), 1u);
}

// A source that is not contiguous and records the largest read it was asked for.
class ChunkedSource final : public BER_ByteSource {
 public:
  explicit ChunkedSource(const Bytes& bytes) : inner_(bytes) {}
  explicit ChunkedSource(Bytes&&) = delete;
  bool ReadByte(std::uint8_t& b) override { return inner_.ReadByte(b); }
  std::size_t Remaining() const override { return inner_.Remaining(); }
  std::size_t Consumed() const override { return inner_.Consumed(); }
  bool ReadBytes(std::span<std::uint8_t> out) override {
    largest_read = std::max(largest_read, out.size());
    return inner_.ReadBytes(out);
  }
  std::size_t largest_read = 0;

 private:
  BER_SpanSource inner_;
};

TEST(BerDecoderTest, StringStorageIsBoundedByTheSource) {
  RecordingNotify notify;
  // A declared length of 2^31 - 1 bytes with four bytes behind it.
  const Bytes huge_bytes = Hex("04 84 7F FF FF FF 41 42 43 44");
  ChunkedSource huge(huge_bytes);
  EXPECT_FALSE(BER_Decoder::DecodeElement(huge, notify));
  EXPECT_EQ(huge.largest_read, 0u);
  EXPECT_EQ(huge.Consumed(), 6u);  // the header only

  const Bytes fits_bytes = Hex("04 04 41 42 43 44");
  ChunkedSource fits(fits_bytes);
  EXPECT_TRUE(BER_Decoder::DecodeElement(fits, notify));
  EXPECT_EQ(fits.largest_read, 4u);
  EXPECT_EQ(notify.log.back(), "Value 'ABCD'");
}

TEST(BerDecoderTest, NothingIsReadPastAnEnclosingDefiniteElement) {
  RecordingNotify notify;
  const Bytes bytes = Hex("30 03 04 05 41 42 43 44 45");
  BER_SpanSource source(bytes);
  EXPECT_FALSE(BER_Decoder::DecodeElement(source, notify));
  EXPECT_LE(source.Consumed(), 4u);  // SEQUENCE header and the string header
}

TEST(BerDecoderTest, DecodesOneElementAndLeavesTheRest) {
  RecordingNotify notify;
  const Bytes bytes = Hex("02 01 01 02 01 02");
  BER_SpanSource source(bytes);
  EXPECT_TRUE(BER_Decoder::DecodeElement(source, notify));
  EXPECT_EQ(source.Consumed(), 3u);
  EXPECT_TRUE(BER_Decoder::DecodeElement(source, notify));
  EXPECT_EQ(Join(notify.log), "Integer, NonNeg 1, Integer, NonNeg 2");
}

}  // namespace
}  // namespace pagora
