#include "transport/io_table_walker.h"

namespace pagora {

const IO_ElementContext& IO_TableWalker::ContextForEntry() {
  ctx_.field = table_[cursor_].field;
  return ctx_;
}

IO_TableWalker::Result IO_TableWalker::SetInteger(IO_PartCollector& part, std::int64_t value) {
  if (AtEnd()) return Result::Mismatch;
  const PartKind kind = Entry().kind;
  const IO_ElementContext& ctx = ContextForEntry();
  bool stored = false;
  switch (kind) {
    case PartKind::Char:
      stored = part.SetChar(ctx, static_cast<std::int8_t>(value));
      break;
    case PartKind::UChar:
      stored = part.SetUChar(ctx, static_cast<std::uint8_t>(value));
      break;
    case PartKind::SChar:
      stored = part.SetSChar(ctx, static_cast<std::int8_t>(value));
      break;
    case PartKind::Short:
      stored = part.SetShort(ctx, static_cast<std::int16_t>(value));
      break;
    case PartKind::UShort:
      stored = part.SetUShort(ctx, static_cast<std::uint16_t>(value));
      break;
    case PartKind::Int:
      stored = part.SetInt(ctx, static_cast<std::int32_t>(value));
      break;
    case PartKind::UInt:
      stored = part.SetUInt(ctx, static_cast<std::uint32_t>(value));
      break;
    case PartKind::Long:
      stored = part.SetLong(ctx, static_cast<std::int32_t>(value));
      break;
    case PartKind::ULong:
      stored = part.SetULong(ctx, static_cast<std::uint32_t>(value));
      break;
    default:
      return Result::Mismatch;
  }
  if (!stored) return Result::Refused;
  Advance();
  return Result::Ok;
}

IO_TableWalker::Result IO_TableWalker::SetString(IO_PartCollector& part,
                                                 std::span<const std::uint8_t> bytes) {
  if (AtEnd() || Entry().kind != PartKind::String) return Result::Mismatch;
  if (!part.SetString(ContextForEntry(), bytes)) return Result::Refused;
  Advance();
  return Result::Ok;
}

void IO_TableWalker::OpenGroupOrArray(IO_PartCollector& part) {
  const IO_ElementContext& ctx = ContextForEntry();
  if (Entry().kind == PartKind::StructBegin) {
    part.BeginStruct(ctx);
  } else {
    part.BeginArray(ctx);
  }
  ctx_.stack.push_back(ctx_.index);
  ctx_.index = 0;
  open_.push_back(cursor_);
  ++cursor_;
}

void IO_TableWalker::OpenObject() {
  open_.push_back(cursor_);
}

bool IO_TableWalker::AtGroupEnd() const {
  return !AtEnd() && !open_.empty() && Entry().kind == PartKind::StructEnd &&
         table_[open_.back()].kind == PartKind::StructBegin;
}

void IO_TableWalker::CloseInnermost(IO_PartCollector& part) {
  const std::size_t pos = open_.back();
  open_.pop_back();
  const PartKind kind = table_[pos].kind;
  if (kind != PartKind::Object) {
    ctx_.index = ctx_.stack.back();
    ctx_.stack.pop_back();
    ctx_.field = table_[pos].field;
    if (kind == PartKind::StructBegin) {
      part.EndStruct(ctx_);
    } else {
      part.EndArray(ctx_);
    }
  }
  cursor_ = pos;
  Advance();
}

void IO_TableWalker::Advance() {
  ++ctx_.index;
  if (!open_.empty() && table_[open_.back()].kind == PartKind::Array) {
    cursor_ = open_.back() + 1;
  } else {
    cursor_ = IO_ElementLast(table_, cursor_) + 1;
  }
}

}  // namespace pagora
