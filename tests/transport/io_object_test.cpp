// The protocol object framework over a sample object type that uses every kind:
// encoder layout, structured and flat decoding, the structured tolerance rules, the
// generator's states and the discarding of abandoned objects.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/ber_byte_source.h"
#include "transport/ber_decoder.h"
#include "transport/ber_test_util.h"
#include "transport/io_object_collector.h"
#include "transport/io_object_encoder.h"
#include "transport/io_object_generator.h"
#include "transport/io_output_object.h"

namespace pagora {
namespace {

using namespace testing_ber;  // NOLINT

constexpr std::uint32_t kSampleType = 7;
constexpr std::uint32_t kPlainType = 13;   // no parts; made by TakeObject
constexpr std::uint32_t kNumberType = 20;  // one part: UInt, UInt

// Part A: every integer kind, a string, a group, an array of integers, an array of
// groups holding an array, and an embedded object.
constexpr IO_PartDescriptor kTableA[] = {
    {PartKind::Char, 1},       {PartKind::UChar, 2},        {PartKind::SChar, 3},
    {PartKind::Short, 4},      {PartKind::UShort, 5},       {PartKind::Int, 6},
    {PartKind::UInt, 7},       {PartKind::Long, 8},         {PartKind::ULong, 9},
    {PartKind::String, 10},    {PartKind::StructBegin, 11}, {PartKind::UInt, 12},
    {PartKind::String, 13},    {PartKind::StructEnd, 11},   {PartKind::Array, 14},
    {PartKind::UInt, 15},      {PartKind::Array, 16},       {PartKind::StructBegin, 17},
    {PartKind::Int, 18},       {PartKind::Array, 19},       {PartKind::UShort, 20},
    {PartKind::StructEnd, 17}, {PartKind::Object, 21},
};
constexpr IO_PartDescriptor kTableB[] = {{PartKind::Int, 1}, {PartKind::String, 2}};
// The embedded object: two parts.
constexpr IO_PartDescriptor kInnerTable1[] = {{PartKind::UInt, 1}, {PartKind::String, 2}};
constexpr IO_PartDescriptor kInnerTable2[] = {{PartKind::Int, 1}};
constexpr IO_PartDescriptor kNumberTable[] = {{PartKind::UInt, 1}, {PartKind::UInt, 2}};

struct Item {
  std::int32_t x = 0;
  std::vector<std::uint16_t> ys;
  bool operator==(const Item&) const = default;
};

struct Sample {
  std::int8_t c = 0;
  std::uint8_t uc = 0;
  std::int8_t sc = 0;
  std::int16_t s = 0;
  std::uint16_t us = 0;
  std::int32_t i = 0;
  std::uint32_t ui = 0;
  std::int32_t l = 0;
  std::uint32_t ul = 0;
  std::string str;
  std::uint32_t g_u = 0;
  std::string g_s;
  std::vector<std::uint32_t> list;
  std::vector<Item> items;
  std::uint32_t inner_a = 0;
  std::string inner_s;
  std::int32_t inner_b = 0;
  std::int32_t b_int = 0;
  std::string b_str;
  bool operator==(const Sample&) const = default;
};

Sample MakeSample() {
  Sample s;
  s.c = -5;
  s.uc = 250;
  s.sc = -128;
  s.s = -300;
  s.us = 60000;
  s.i = -70000;
  s.ui = 4000000000u;
  s.l = 123456;
  s.ul = 0xFFFFFFFF;
  s.str = std::string(300, 'x');  // long-form lengths on every level
  s.g_u = 17;
  s.g_s = "group";
  s.list = {1, 200, 3};
  s.items = {{-1, {}}, {2, {7, 8, 65535}}};
  s.inner_a = 99;
  s.inner_s = "inner";
  s.inner_b = -2;
  s.b_int = 42;
  s.b_str = "bee";
  return s;
}

std::span<const std::uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string AsString(std::span<const std::uint8_t> b) {
  return {b.begin(), b.end()};
}

// ---- Output side ----

class InnerOut final : public IO_OutputObject {
 public:
  explicit InnerOut(const Sample& s) : IO_OutputObject(0), p1_(s), p2_(s) {
    AddPart(p1_);
    AddPart(p2_);
  }

 private:
  struct P1 final : IO_OutputPart {
    explicit P1(const Sample& sample) : IO_OutputPart(kInnerTable1), s(sample) {}
    std::uint32_t GetUInt(const IO_ElementContext&) override { return s.inner_a; }
    std::span<const std::uint8_t> GetString(const IO_ElementContext&) override {
      return AsBytes(s.inner_s);
    }
    const Sample& s;
  } p1_;
  struct P2 final : IO_OutputPart {
    explicit P2(const Sample& sample) : IO_OutputPart(kInnerTable2), s(sample) {}
    std::int32_t GetInt(const IO_ElementContext&) override { return s.inner_b; }
    const Sample& s;
  } p2_;
};

class SampleOutA final : public IO_OutputPart {
 public:
  explicit SampleOutA(const Sample& s) : IO_OutputPart(kTableA), s_(s), inner_(s) {}
  bool with_inner = true;

  std::int8_t GetChar(const IO_ElementContext&) override { return s_.c; }
  std::uint8_t GetUChar(const IO_ElementContext&) override { return s_.uc; }
  std::int8_t GetSChar(const IO_ElementContext&) override { return s_.sc; }
  std::int16_t GetShort(const IO_ElementContext&) override { return s_.s; }
  std::uint16_t GetUShort(const IO_ElementContext& ctx) override {
    if (ctx.field == 5) return s_.us;
    // items[stack[1]].ys[index]: the context says which item is meant.
    return s_.items.at(ctx.stack.at(1)).ys.at(ctx.index);
  }
  std::int32_t GetInt(const IO_ElementContext& ctx) override {
    if (ctx.field == 18) return s_.items.at(ctx.index == 0 ? ctx.stack.at(1) : 0).x;
    return s_.i;
  }
  std::uint32_t GetUInt(const IO_ElementContext& ctx) override {
    if (ctx.field == 12) return s_.g_u;
    if (ctx.field == 15) return s_.list.at(ctx.index);
    return s_.ui;
  }
  std::int32_t GetLong(const IO_ElementContext&) override { return s_.l; }
  std::uint32_t GetULong(const IO_ElementContext&) override { return s_.ul; }
  std::span<const std::uint8_t> GetString(const IO_ElementContext& ctx) override {
    return AsBytes(ctx.field == 13 ? s_.g_s : s_.str);
  }
  bool HasItem(const IO_ElementContext& ctx) override {
    switch (ctx.field) {
      case 14:
        return ctx.index < s_.list.size();
      case 16:
        return ctx.index < s_.items.size();
      case 19:
        return ctx.index < s_.items.at(ctx.stack.at(1)).ys.size();
      default:
        return false;
    }
  }
  IO_OutputObject* GetObject(const IO_ElementContext&) override {
    return with_inner ? &inner_ : nullptr;
  }

 private:
  const Sample& s_;
  InnerOut inner_;
};

class SampleOutB final : public IO_OutputPart {
 public:
  explicit SampleOutB(const Sample& s) : IO_OutputPart(kTableB), s_(s) {}
  std::int32_t GetInt(const IO_ElementContext&) override { return s_.b_int; }
  std::span<const std::uint8_t> GetString(const IO_ElementContext&) override {
    return AsBytes(s_.b_str);
  }

 private:
  const Sample& s_;
};

class SampleOut final : public IO_OutputObject {
 public:
  explicit SampleOut(const Sample& s) : IO_OutputObject(kSampleType), a(s), b(s) {
    AddPart(a);
    AddPart(b);
  }
  SampleOutA a;
  SampleOutB b;
};

// ---- Input side ----

class SampleObj final : public IO_InputObject {
 public:
  Sample value;
};

class SampleCollector final : public IO_BuildingCollector<SampleObj> {
 public:
  SampleCollector()
      : IO_BuildingCollector<SampleObj>(kSampleType), a_(*this), b_(*this), inner_(*this) {
    AddPart(a_);
    AddPart(b_);
  }
  bool refuse_object = false;
  int aborts = 0;
  void AbortObject() override {
    ++aborts;
    IO_BuildingCollector::AbortObject();
  }
  Sample* Target() { return Fill() != nullptr ? &Fill()->value : nullptr; }

 private:
  struct A final : IO_PartCollector {
    explicit A(SampleCollector& owner) : IO_PartCollector(kTableA), o(owner) {}
    Sample& S() { return *o.Target(); }
    bool SetChar(const IO_ElementContext&, std::int8_t v) override { return S().c = v, true; }
    bool SetUChar(const IO_ElementContext&, std::uint8_t v) override { return S().uc = v, true; }
    bool SetSChar(const IO_ElementContext&, std::int8_t v) override { return S().sc = v, true; }
    bool SetShort(const IO_ElementContext&, std::int16_t v) override { return S().s = v, true; }
    bool SetUShort(const IO_ElementContext& ctx, std::uint16_t v) override {
      if (ctx.field == 5) return S().us = v, true;
      auto& ys = S().items.at(ctx.stack.at(1)).ys;
      if (ctx.index >= ys.size()) ys.resize(ctx.index + 1);
      ys[ctx.index] = v;
      return true;
    }
    bool SetInt(const IO_ElementContext& ctx, std::int32_t v) override {
      if (ctx.field == 18) {
        S().items.at(ctx.stack.at(1)).x = v;
      } else {
        S().i = v;
      }
      return true;
    }
    bool SetUInt(const IO_ElementContext& ctx, std::uint32_t v) override {
      if (ctx.field == 12) {
        S().g_u = v;
      } else if (ctx.field == 15) {
        if (ctx.index >= S().list.size()) S().list.resize(ctx.index + 1);
        S().list[ctx.index] = v;
      } else {
        S().ui = v;
      }
      return true;
    }
    bool SetLong(const IO_ElementContext&, std::int32_t v) override { return S().l = v, true; }
    bool SetULong(const IO_ElementContext&, std::uint32_t v) override { return S().ul = v, true; }
    bool SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> b) override {
      (ctx.field == 13 ? S().g_s : S().str) = AsString(b);
      return true;
    }
    void BeginStruct(const IO_ElementContext& ctx) override {
      if (ctx.field == 17 && ctx.index >= S().items.size()) S().items.resize(ctx.index + 1);
    }
    IO_ObjectCollector* GetObjectCollector(const IO_ElementContext&) override {
      return o.refuse_object ? nullptr : &o.inner_;
    }
    SampleCollector& o;
  } a_;
  struct B final : IO_PartCollector {
    explicit B(SampleCollector& owner) : IO_PartCollector(kTableB), o(owner) {}
    bool SetInt(const IO_ElementContext&, std::int32_t v) override {
      return o.Target()->b_int = v, true;
    }
    bool SetString(const IO_ElementContext&, std::span<const std::uint8_t> b) override {
      o.Target()->b_str = AsString(b);
      return true;
    }
    SampleCollector& o;
  } b_;
  // Fills the embedded object's fields of the current sample.
  struct Inner final : IO_ObjectCollector {
    explicit Inner(SampleCollector& o) : IO_ObjectCollector(0), p1(o), p2(o) {
      AddPart(p1);
      AddPart(p2);
    }
    struct P1 final : IO_PartCollector {
      explicit P1(SampleCollector& owner) : IO_PartCollector(kInnerTable1), o(owner) {}
      bool SetUInt(const IO_ElementContext&, std::uint32_t v) override {
        return o.Target()->inner_a = v, true;
      }
      bool SetString(const IO_ElementContext&, std::span<const std::uint8_t> b) override {
        o.Target()->inner_s = AsString(b);
        return true;
      }
      SampleCollector& o;
    } p1;
    struct P2 final : IO_PartCollector {
      explicit P2(SampleCollector& owner) : IO_PartCollector(kInnerTable2), o(owner) {}
      bool SetInt(const IO_ElementContext&, std::int32_t v) override {
        return o.Target()->inner_b = v, true;
      }
      SampleCollector& o;
    } p2;
  } inner_;
};

class PlainObj final : public IO_InputObject {};
class PlainCollector final : public IO_ObjectCollector {
 public:
  PlainCollector() : IO_ObjectCollector(kPlainType) {}
  std::unique_ptr<IO_InputObject> TakeObject() override { return std::make_unique<PlainObj>(); }
};

class NumberObj final : public IO_InputObject {
 public:
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};
class NumberCollector final : public IO_BuildingCollector<NumberObj>, public IO_PartCollector {
 public:
  NumberCollector() : IO_BuildingCollector<NumberObj>(kNumberType), IO_PartCollector(kNumberTable) {
    AddPart(*this);
  }
  bool SetUInt(const IO_ElementContext& ctx, std::uint32_t v) override {
    (ctx.field == 1 ? Fill()->first : Fill()->second) = v;
    return true;
  }
};

class TestGenerator final : public IO_ObjectGenerator {
 public:
  TestGenerator() {
    AddCollector(std::make_unique<NumberCollector>());
    AddCollector(sample);
    AddCollector(std::make_unique<PlainCollector>());
  }
  SampleCollector sample;
};

// ---- Expected wire forms, written by hand ----

Bytes IntsOf(const std::vector<std::uint32_t>& v) {
  std::vector<Bytes> items;
  for (std::uint32_t x : v) items.push_back(Int(x));
  return SeqOf(items);
}

Bytes ItemsOf(const std::vector<Item>& items) {
  std::vector<Bytes> out;
  for (const Item& it : items) {
    std::vector<Bytes> ys;
    for (std::uint16_t y : it.ys) ys.push_back(Int(y));
    out.push_back(Seq({Int(it.x), SeqOf(ys)}));
  }
  return SeqOf(out);
}

Bytes FieldsA(const Sample& s, const Bytes& inner) {
  return Cat({Int(s.c), Int(s.uc), Int(s.sc), Int(s.s), Int(s.us), Int(s.i), Int(s.ui), Int(s.l),
              Int(s.ul), Str(s.str), Seq({Int(s.g_u), Str(s.g_s)}), IntsOf(s.list),
              ItemsOf(s.items), inner});
}
Bytes FieldsB(const Sample& s) {
  return Cat({Int(s.b_int), Str(s.b_str)});
}

Bytes Structured(const Sample& s) {
  const Bytes inner = Seq({Seq({Int(s.inner_a), Str(s.inner_s)}), Seq({Int(s.inner_b)})});
  return Object(kSampleType, 1, {Tlv(0x30, FieldsA(s, inner)), Tlv(0x30, FieldsB(s))});
}

Bytes Flat(const Sample& s) {
  const Bytes inner = Seq({Int(s.inner_a), Str(s.inner_s), Int(s.inner_b)});
  return Object(kSampleType, 0, {FieldsA(s, inner), FieldsB(s)});
}

std::unique_ptr<IO_InputObject> DecodeWith(IO_ObjectGenerator& generator, const Bytes& bytes) {
  BER_SpanSource source(bytes);
  return generator.DecodeObject(source);
}

const Sample* AsSample(const std::unique_ptr<IO_InputObject>& object) {
  auto* s = dynamic_cast<SampleObj*>(object.get());
  return s != nullptr ? &s->value : nullptr;
}

// ---- Tests ----

TEST(IOObjectEncoderTest, WritesTheStructuredLayout) {
  const Sample sample = MakeSample();
  SampleOut out(sample);
  const Bytes bytes = IO_EncodeObject(out);
  EXPECT_EQ(ToHex(bytes), ToHex(Structured(sample)));
  IO_ObjectEncoder encoder;
  EXPECT_EQ(encoder.EncodedSize(out), bytes.size());
  Bytes again;
  BER_VectorSink sink(again);
  encoder.Encode(out, sink);
  EXPECT_EQ(again, bytes);  // the encoder's lengths list is reused cleanly
}

TEST(IOObjectEncoderTest, EmptyObjectsAndEmptyEmbeddedObject) {
  IO_OutputObject plain(kPlainType);
  EXPECT_EQ(ToHex(IO_EncodeObject(plain)), "30 08 02 01 0D 02 01 01 30 00");

  Sample sample = MakeSample();
  sample.list.clear();
  sample.items.clear();
  SampleOut out(sample);
  out.a.with_inner = false;
  const Bytes expected =
      Object(kSampleType, 1, {Tlv(0x30, FieldsA(sample, Seq({}))), Tlv(0x30, FieldsB(sample))});
  EXPECT_EQ(ToHex(IO_EncodeObject(out)), ToHex(expected));
}

TEST(IOObjectDecoderTest, StructuredRoundTrip) {
  const Sample sample = MakeSample();
  SampleOut out(sample);
  TestGenerator generator;
  const auto object = DecodeWith(generator, IO_EncodeObject(out));
  ASSERT_NE(AsSample(object), nullptr);
  EXPECT_EQ(*AsSample(object), sample);
}

TEST(IOObjectDecoderTest, FlatFormatGivesTheSameFields) {
  const Sample sample = MakeSample();
  TestGenerator generator;
  const auto structured = DecodeWith(generator, Structured(sample));
  const auto flat = DecodeWith(generator, Flat(sample));
  ASSERT_NE(AsSample(structured), nullptr);
  ASSERT_NE(AsSample(flat), nullptr);
  EXPECT_EQ(*AsSample(flat), *AsSample(structured));
  EXPECT_EQ(*AsSample(flat), sample);
}

TEST(IOObjectDecoderTest, FlatFormatIsStrict) {
  const Sample s = MakeSample();
  const Bytes inner = Seq({Int(s.inner_a), Str(s.inner_s), Int(s.inner_b)});
  const Bytes fields_a = FieldsA(s, inner);
  const struct {
    const char* name;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"values after the last field are ignored",
       Object(kSampleType, 0, {fields_a, FieldsB(s), Int(5), Seq({Int(1)}), Str("x")}), true},
      {"last field missing", Object(kSampleType, 0, {fields_a, Int(s.b_int)}), false},
      {"second part missing", Object(kSampleType, 0, {fields_a}), false},
      {"string where an integer is due", Object(kSampleType, 0, {Str("x")}), false},
      {"sequence where an integer is due", Object(kSampleType, 0, {Seq({})}), false},
      {"group missing its last field",
       Object(kSampleType, 0,
              {Int(s.c), Int(s.uc), Int(s.sc), Int(s.s), Int(s.us), Int(s.i), Int(s.ui), Int(s.l),
               Int(s.ul), Str(s.str), Seq({Int(s.g_u)})}),
       false},
      {"embedded object incomplete",
       Object(kSampleType, 0, {FieldsA(s, Seq({Int(s.inner_a), Str(s.inner_s)})), FieldsB(s)}),
       false},
      {"embedded object overlong",
       Object(kSampleType, 0,
              {FieldsA(s, Seq({Int(s.inner_a), Str(s.inner_s), Int(1), Int(2)})), FieldsB(s)}),
       false},
  };
  for (const auto& c : cases) {
    TestGenerator generator;
    const auto object = DecodeWith(generator, c.bytes);
    EXPECT_EQ(object != nullptr, c.accepted) << c.name;
  }
}

TEST(IOObjectDecoderTest, StructuredToleranceRules) {
  const Sample s = MakeSample();
  const Bytes inner = Seq({Seq({Int(s.inner_a), Str(s.inner_s)}), Seq({Int(s.inner_b)})});
  const Bytes part_a = Tlv(0x30, FieldsA(s, inner));
  const Bytes part_b = Tlv(0x30, FieldsB(s));
  auto with_group = [&](const Bytes& group) {
    return Object(
        kSampleType, 1,
        {Tlv(0x30, Cat({Int(s.c), Int(s.uc), Int(s.sc), Int(s.s), Int(s.us), Int(s.i), Int(s.ui),
                        Int(s.l), Int(s.ul), Str(s.str), group, IntsOf(s.list)})),
         part_b});
  };
  Sample few = Sample{};
  few.c = s.c;
  few.uc = s.uc;
  few.b_int = s.b_int;
  few.b_str = s.b_str;
  Sample short_group = s;
  short_group.g_s.clear();
  short_group.items.clear();
  short_group.inner_a = 0;
  short_group.inner_s.clear();
  short_group.inner_b = 0;
  Sample full_group = short_group;
  full_group.g_s = s.g_s;

  const struct {
    const char* name;
    Bytes bytes;
    bool accepted;
    Sample expected;
  } cases[] = {
      {"fewer fields than the table", Object(kSampleType, 1, {Seq({Int(s.c), Int(s.uc)}), part_b}),
       true, few},
      {"extra values and a SEQUENCE after the last field",
       Object(kSampleType, 1, {part_a, Seq({Int(s.b_int), Str(s.b_str), Int(9), Seq({Int(1)})})}),
       true, s},
      {"parts beyond the last are ignored",
       Object(kSampleType, 1, {part_a, part_b, Seq({Int(1), Seq({})}), Seq({})}), true, s},
      {"values between parts are ignored",
       Object(kSampleType, 1, {Int(3), part_a, Str("between"), part_b}), true, s},
      {"group with a missing trailing field", with_group(Seq({Int(s.g_u)})), true, short_group},
      {"extra elements where the group ends are ignored up to its end",
       with_group(Seq({Int(s.g_u), Str(s.g_s), Int(9), Seq({Int(1), Seq({})}), Str("x")})), true,
       full_group},
      {"string where UInt is due",
       Object(kSampleType, 1,
              {Seq({Int(s.c), Int(s.uc), Int(s.sc), Int(s.s), Int(s.us), Int(s.i), Str("x")})}),
       false,
       {}},
      {"integer where a string is due",
       Object(kSampleType, 1, {part_a, Seq({Int(1), Int(2)})}),
       false,
       {}},
      {"SEQUENCE where an integer is due", Object(kSampleType, 1, {Seq({Seq({})})}), false, {}},
      {"integer where a group is due", with_group(Int(5)), false, {}},
  };
  for (const auto& c : cases) {
    TestGenerator generator;
    const auto object = DecodeWith(generator, c.bytes);
    ASSERT_EQ(object != nullptr, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(*AsSample(object), c.expected) << c.name;
    }
  }
}

TEST(IOObjectDecoderTest, RefusedEmbeddedObjectFails) {
  const Sample sample = MakeSample();
  for (const Bytes& bytes : {Structured(sample), Flat(sample)}) {
    TestGenerator generator;
    generator.sample.refuse_object = true;
    EXPECT_EQ(DecodeWith(generator, bytes), nullptr);
    EXPECT_EQ(generator.sample.aborts, 1);
  }
}

TEST(IOObjectGeneratorTest, RecognisesObjectsByTypeNumber) {
  const struct {
    const char* name;
    const char* bytes;
    bool yields;
  } cases[] = {
      {"elements after the parts are ignored", "30 0B 02 01 0D 02 01 01 30 00 02 01 07", true},
      {"no parts", "30 08 02 01 0D 02 01 01 30 00", true},
      {"type number only, parameterless type", "30 03 02 01 0D", true},
      {"format 0", "30 08 02 01 0D 02 01 00 30 00", true},
      {"negative type number ignored", "30 0B 02 01 FF 02 01 0D 02 01 01 30 00", true},
      {"strings before the type number ignored", "30 0B 04 01 41 02 01 0D 02 01 01 30 00", true},
      {"unknown type number", "30 08 02 01 63 02 01 01 30 00", false},
      {"SEQUENCE ahead of the type number", "30 0D 30 00 02 01 0D 02 01 01 30 03 02 01 05", false},
      {"lone INTEGER", "02 01 0D", false},
      {"empty object SEQUENCE", "30 00", false},
      {"type number only, type with fields", "30 03 02 01 14", false},
      {"indefinite object SEQUENCE is skipped", "30 80 02 01 0D 00 00", false},
      {"truncated", "30 08 02 01 0D 02 01 01 30", false},
  };
  for (const auto& c : cases) {
    TestGenerator generator;
    const auto object = DecodeWith(generator, Hex(c.bytes));
    EXPECT_EQ(object != nullptr, c.yields) << c.name;
    if (c.yields) {
      EXPECT_NE(dynamic_cast<PlainObj*>(object.get()), nullptr) << c.name;
    }
  }
}

TEST(IOObjectGeneratorTest, TracksStates) {
  TestGenerator generator;
  const Bytes bytes = Hex("30 0B 02 01 14 02 01 05 30 03 30 01 00");
  BER_SpanSource source(bytes);
  generator.Reset();
  EXPECT_EQ(generator.GetState(), IO_ObjectGenerator::State::WaitObject);
  EXPECT_FALSE(BER_Decoder::DecodeElement(source, generator));  // 30 01 00: bad inner element
  EXPECT_EQ(generator.Format(), 5u);
  ASSERT_NE(generator.CurrentCollector(), nullptr);
  EXPECT_EQ(generator.CurrentCollector()->Type(), kNumberType);

  const Bytes good = Seq({Int(kNumberType), Int(1), Seq({Seq({Int(4), Int(5)})})});
  BER_SpanSource good_source(good);
  generator.Reset();
  ASSERT_TRUE(BER_Decoder::DecodeElement(good_source, generator));
  EXPECT_EQ(generator.GetState(), IO_ObjectGenerator::State::Complete);
  const auto object = generator.TakeObject();
  auto* numbers = dynamic_cast<NumberObj*>(object.get());
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->first, 4u);
  EXPECT_EQ(numbers->second, 5u);
  EXPECT_EQ(generator.TakeObject(), nullptr);  // handed over once
}

TEST(IOObjectGeneratorTest, AbandonedObjectIsDiscarded) {
  const Sample sample = MakeSample();
  Bytes structured = Structured(sample);
  const struct {
    const char* name;
    Bytes bytes;
  } failures[] = {
      {"wrong kind in the last part",
       Object(kSampleType, 1, {Tlv(0x30, FieldsA(sample, Seq({}))), Seq({Str("x")})})},
      {"truncated in the middle", Bytes(structured.begin(), structured.begin() + 200)},
      {"parts SEQUENCE cannot close",
       Seq({Seq({}), Int(kSampleType), Int(1), Seq({Seq({Int(1)})})})},
  };
  for (const auto& f : failures) {
    TestGenerator generator;
    EXPECT_EQ(DecodeWith(generator, f.bytes), nullptr) << f.name;
    // Nothing of the failed object can be taken afterwards ...
    EXPECT_EQ(generator.sample.TakeObject(), nullptr) << f.name;
    // ... and the next object starts clean.
    const auto object = DecodeWith(generator, structured);
    ASSERT_NE(AsSample(object), nullptr) << f.name;
    EXPECT_EQ(*AsSample(object), sample) << f.name;
  }
}

TEST(IOObjectGeneratorTest, RegistrationKeepsTheFirstCollectorOfAType) {
  IO_ObjectGenerator generator;
  PlainCollector first;
  EXPECT_TRUE(generator.AddCollector(std::make_unique<NumberCollector>()));
  EXPECT_TRUE(generator.AddCollector(first));
  EXPECT_FALSE(generator.AddCollector(std::make_unique<PlainCollector>()));
  EXPECT_FALSE(generator.AddCollector(nullptr));
  EXPECT_EQ(generator.FindCollector(kPlainType), &first);
  EXPECT_NE(generator.FindCollector(kNumberType), nullptr);
  EXPECT_EQ(generator.FindCollector(kSampleType), nullptr);
}

TEST(IOPartTableTest, ValidatesDescriptorTables) {
  EXPECT_TRUE(IO_IsValidTable(kTableA));
  EXPECT_TRUE(IO_IsValidTable(kTableB));
  EXPECT_EQ(IO_ElementLast(kTableA, 10), 13u);  // group
  EXPECT_EQ(IO_ElementLast(kTableA, 14), 15u);  // array of an integer
  EXPECT_EQ(IO_ElementLast(kTableA, 16), 21u);  // array of a group holding an array
  const IO_PartDescriptor unmatched[] = {{PartKind::StructBegin, 1}, {PartKind::UInt, 2}};
  const IO_PartDescriptor wrong_end[] = {{PartKind::StructBegin, 1}, {PartKind::StructEnd, 2}};
  const IO_PartDescriptor lone_end[] = {{PartKind::StructEnd, 1}};
  const IO_PartDescriptor bare_array[] = {{PartKind::UInt, 1}, {PartKind::Array, 2}};
  const IO_PartDescriptor bad_kind[] = {{static_cast<PartKind>(14), 1}};
  EXPECT_FALSE(IO_IsValidTable(unmatched));
  EXPECT_FALSE(IO_IsValidTable(wrong_end));
  EXPECT_FALSE(IO_IsValidTable(lone_end));
  EXPECT_FALSE(IO_IsValidTable(bare_array));
  EXPECT_FALSE(IO_IsValidTable(bad_kind));
}

}  // namespace
}  // namespace pagora
