#include "transport/io_object_encoder.h"

#include <cassert>

namespace pagora {

namespace {

constexpr std::uint32_t kStructuredFormat = 1;

// One walk over parts and descriptor tables. The size pass reserves a lengths entry
// for every SEQUENCE in the order the write pass emits their headers (pre-order).
template <bool kWrite>
class Walk {
 public:
  Walk(BER_LengthsList& lengths, BER_ByteSink* sink) : lengths_(lengths), sink_(sink) {}

  // The parts of an object, each as a SEQUENCE; returns their coded size.
  std::uint32_t Parts(IO_OutputObject& object) {
    std::uint32_t total = 0;
    for (IO_OutputPart* part : object.Parts()) {
      std::size_t entry = 0;
      if constexpr (kWrite) {
        BER_PutSequenceHeader(*sink_, lengths_);
      } else {
        entry = lengths_.Reserve();
      }
      part->BeginPart();
      IO_ElementContext ctx;
      const std::uint32_t length = Level(*part, part->Table(), 0, part->Table().size(), ctx);
      part->EndPart();
      if constexpr (!kWrite) lengths_.Set(entry, length);
      total += BER_ElementSize(length);
    }
    return total;
  }

 private:
  // The elements of table[first, end) as one level; returns their coded size.
  std::uint32_t Level(IO_OutputPart& part, IO_PartTable table, std::size_t first, std::size_t end,
                      IO_ElementContext& ctx) {
    std::uint32_t size = 0;
    std::size_t pos = first;
    while (pos < end) {
      size += Element(part, table, pos, ctx);
      pos = IO_ElementLast(table, pos) + 1;
      ++ctx.index;
    }
    return size;
  }

  // One integer element; returns its coded size.
  std::uint32_t Integer(PartKind kind, std::int64_t value) {
    if constexpr (kWrite) BER_PutInteger(*sink_, kind, value);
    return BER_IntegerSize(kind, value);
  }

  // One element starting at table[pos]; returns its coded size.
  std::uint32_t Element(IO_OutputPart& part, IO_PartTable table, std::size_t pos,
                        IO_ElementContext& ctx) {
    const IO_PartDescriptor& d = table[pos];
    ctx.field = d.field;
    switch (d.kind) {
      case PartKind::Char:
        return Integer(d.kind, part.GetChar(ctx));
      case PartKind::UChar:
        return Integer(d.kind, part.GetUChar(ctx));
      case PartKind::SChar:
        return Integer(d.kind, part.GetSChar(ctx));
      case PartKind::Short:
        return Integer(d.kind, part.GetShort(ctx));
      case PartKind::UShort:
        return Integer(d.kind, part.GetUShort(ctx));
      case PartKind::Int:
        return Integer(d.kind, part.GetInt(ctx));
      case PartKind::UInt:
        return Integer(d.kind, part.GetUInt(ctx));
      case PartKind::Long:
        return Integer(d.kind, part.GetLong(ctx));
      case PartKind::ULong:
        return Integer(d.kind, part.GetULong(ctx));
      case PartKind::String: {
        const std::span<const std::uint8_t> bytes = part.GetString(ctx);
        if constexpr (kWrite) BER_PutString(*sink_, bytes);
        return BER_ElementSize(static_cast<std::uint32_t>(bytes.size()));
      }
      case PartKind::StructBegin: {
        const std::size_t last = IO_ElementLast(table, pos);
        const std::size_t entry = OpenSequence();
        ctx.stack.push_back(ctx.index);
        ctx.index = 0;
        const std::uint32_t length = Level(part, table, pos + 1, last, ctx);
        ctx.index = ctx.stack.back();
        ctx.stack.pop_back();
        return CloseSequence(entry, length);
      }
      case PartKind::Array: {
        ctx.field = d.field;
        part.BeginArray(ctx);
        const std::size_t entry = OpenSequence();
        ctx.stack.push_back(ctx.index);
        ctx.index = 0;
        std::uint32_t length = 0;
        for (;;) {
          ctx.field = d.field;
          if (!part.HasItem(ctx)) break;
          const std::uint32_t item = ctx.index;
          length += Element(part, table, pos + 1, ctx);
          ctx.index = item;
          ctx.field = d.field;
          part.NextItem(ctx);
          ctx.index = item + 1;
        }
        ctx.index = ctx.stack.back();
        ctx.stack.pop_back();
        return CloseSequence(entry, length);
      }
      case PartKind::Object: {
        const std::size_t entry = OpenSequence();
        IO_OutputObject* embedded = part.GetObject(ctx);
        const std::uint32_t length = embedded != nullptr ? Parts(*embedded) : 0;
        return CloseSequence(entry, length);
      }
      case PartKind::StructEnd:
        break;
    }
    assert(false && "malformed part descriptor table");
    return 0;
  }

  std::size_t OpenSequence() {
    if constexpr (kWrite) {
      BER_PutSequenceHeader(*sink_, lengths_);
      return 0;
    } else {
      return lengths_.Reserve();
    }
  }

  std::uint32_t CloseSequence(std::size_t entry, std::uint32_t length) {
    if constexpr (!kWrite) lengths_.Set(entry, length);
    return BER_ElementSize(length);
  }

  BER_LengthsList& lengths_;
  BER_ByteSink* sink_;
};

}  // namespace

std::uint32_t IO_ObjectEncoder::SizePass(IO_OutputObject& object) {
  lengths_.Clear();
  const std::size_t object_entry = lengths_.Reserve();
  const std::size_t parts_entry = lengths_.Reserve();
  const std::uint32_t parts_length = Walk<false>(lengths_, nullptr).Parts(object);
  lengths_.Set(parts_entry, parts_length);
  const std::uint32_t object_length = BER_IntegerSize(PartKind::UInt, object.Type()) +
                                      BER_IntegerSize(PartKind::UInt, kStructuredFormat) +
                                      BER_ElementSize(parts_length);
  lengths_.Set(object_entry, object_length);
  return BER_ElementSize(object_length);
}

std::uint32_t IO_ObjectEncoder::EncodedSize(IO_OutputObject& object) {
  return SizePass(object);
}

void IO_ObjectEncoder::Encode(IO_OutputObject& object, BER_ByteSink& sink) {
  SizePass(object);
  lengths_.Rewind();
  BER_PutSequenceHeader(sink, lengths_);
  BER_PutInteger(sink, PartKind::UInt, object.Type());
  BER_PutInteger(sink, PartKind::UInt, kStructuredFormat);
  BER_PutSequenceHeader(sink, lengths_);
  Walk<true>(lengths_, &sink).Parts(object);
  assert(lengths_.AllTaken() && "the object answered differently in the two passes");
}

std::vector<std::uint8_t> IO_EncodeObject(IO_OutputObject& object) {
  std::vector<std::uint8_t> bytes;
  BER_VectorSink sink(bytes);
  IO_ObjectEncoder().Encode(object, sink);
  return bytes;
}

}  // namespace pagora
