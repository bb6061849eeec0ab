#include "transport/io_structured_parts_collector.h"

namespace pagora {

IO_StructuredPartsCollector::~IO_StructuredPartsCollector() = default;

bool IO_StructuredPartsCollector::SequenceBegin() {
  if (walk_ == nullptr) {
    if (ignore_nest_ > 0 || next_part_ >= parts_.size()) {
      ++ignore_nest_;
      return true;
    }
    IO_PartCollector& part = *parts_[next_part_++];
    walk_ = std::make_unique<Walk>(part);
    part.BeginPart();
    return true;
  }
  Walk& w = *walk_;
  if (w.embedded != nullptr) return w.embedded->SequenceBegin();
  if (w.skip_nest > 0 || w.walker.AtEnd()) {
    ++w.skip_nest;
    return true;
  }
  if (w.group_ignore || w.walker.AtGroupEnd()) {
    // An extra SEQUENCE where the group should end: skipped whole, and everything
    // else up to the end of the group ignored.
    w.group_ignore = true;
    w.skip_nest = 1;
    return true;
  }
  switch (w.walker.Entry().kind) {
    case PartKind::StructBegin:
    case PartKind::Array:
      w.walker.OpenGroupOrArray(w.part);
      return true;
    case PartKind::Object: {
      IO_ObjectCollector* collector = w.part.GetObjectCollector(w.walker.ContextForEntry());
      if (collector == nullptr) return false;
      w.embedded = std::make_unique<IO_StructuredPartsCollector>(collector->Parts());
      return true;
    }
    default:
      return false;
  }
}

bool IO_StructuredPartsCollector::SequenceEnd() {
  if (walk_ == nullptr) {
    if (ignore_nest_ == 0) return false;  // below the parts SEQUENCE
    --ignore_nest_;
    return true;
  }
  Walk& w = *walk_;
  if (w.embedded != nullptr) {
    if (!w.embedded->AtTop()) return w.embedded->SequenceEnd();
    // The Object field's own SEQUENCE ends.
    const bool complete = w.embedded->Finish();
    w.embedded.reset();
    if (!complete) return false;
    w.walker.OpenObject();
    w.walker.CloseInnermost(w.part);
    return true;
  }
  if (w.skip_nest > 0) {
    --w.skip_nest;
    return true;
  }
  if (w.walker.HasOpen()) {
    // Ends the innermost group (missing trailing fields allowed) or array.
    w.group_ignore = false;
    w.walker.CloseInnermost(w.part);
    return true;
  }
  // The part's SEQUENCE ends.
  w.part.EndPart();
  walk_.reset();
  return true;
}

template <class Store>
bool IO_StructuredPartsCollector::Value(Store store) {
  if (walk_ == nullptr) return true;  // between parts or beyond the last one: ignored
  Walk& w = *walk_;
  if (w.skip_nest > 0 || w.group_ignore || w.walker.AtEnd()) return true;
  switch (store(w)) {
    case IO_TableWalker::Result::Ok:
      return true;
    case IO_TableWalker::Result::Refused:
      return false;
    case IO_TableWalker::Result::Mismatch:
      if (!w.walker.AtGroupEnd()) return false;
      w.group_ignore = true;
      return true;
  }
  return false;
}

bool IO_StructuredPartsCollector::Integer(std::int64_t value) {
  if (walk_ != nullptr && walk_->embedded != nullptr) {
    return value < 0 ? walk_->embedded->NegativeInteger(static_cast<std::int32_t>(value))
                     : walk_->embedded->NonNegativeInteger(static_cast<std::uint32_t>(value));
  }
  return Value([&](Walk& w) { return w.walker.SetInteger(w.part, value); });
}

bool IO_StructuredPartsCollector::StringValue(std::span<const std::uint8_t> bytes) {
  if (walk_ != nullptr && walk_->embedded != nullptr) return walk_->embedded->StringValue(bytes);
  return Value([&](Walk& w) { return w.walker.SetString(w.part, bytes); });
}

}  // namespace pagora
