#include "transport/io_flat_parts_collector.h"

namespace pagora {

IO_FlatPartsCollector::IO_FlatPartsCollector(std::span<IO_PartCollector* const> parts) {
  stack_.push_back(ObjectMgr{parts, 0, std::nullopt});
  Settle();
}

void IO_FlatPartsCollector::Settle() {
  if (stack_.empty()) return;
  ObjectMgr& m = stack_.back();
  if (m.walker.has_value()) {
    if (!m.walker->AtEnd()) return;
    m.parts[m.part]->EndPart();
    m.walker.reset();
    ++m.part;
  }
  while (m.part < m.parts.size() && m.parts[m.part]->Table().empty()) ++m.part;
  if (m.part < m.parts.size()) {
    m.walker.emplace(m.parts[m.part]->Table());
    m.parts[m.part]->BeginPart();
    return;
  }
  // Complete. An embedded object's SEQUENCE end then closes the parent's Object entry.
  stack_.pop_back();
}

bool IO_FlatPartsCollector::SequenceBegin() {
  if (stack_.empty()) {
    ++ignore_nest_;
    return true;
  }
  ObjectMgr& m = stack_.back();
  IO_TableWalker& w = *m.walker;
  if ((w.HasOpen() && w.InnermostKind() == PartKind::Object) || w.AtEnd()) return false;
  IO_PartCollector& part = *m.parts[m.part];
  switch (w.Entry().kind) {
    case PartKind::StructBegin:
    case PartKind::Array:
      w.OpenGroupOrArray(part);
      return true;
    case PartKind::Object: {
      IO_ObjectCollector* collector = part.GetObjectCollector(w.ContextForEntry());
      if (collector == nullptr) return false;
      w.OpenObject();
      stack_.push_back(ObjectMgr{collector->Parts(), 0, std::nullopt});  // m, w now stale
      Settle();
      return true;
    }
    default:
      return false;
  }
}

bool IO_FlatPartsCollector::SequenceEnd() {
  if (stack_.empty()) {
    if (ignore_nest_ == 0) return false;
    --ignore_nest_;
    return true;
  }
  ObjectMgr& m = stack_.back();
  IO_TableWalker& w = *m.walker;
  // Nothing open: an embedded object would end before its parts are complete.
  if (!w.HasOpen()) return false;
  // A group must have all its fields.
  if (w.InnermostKind() == PartKind::StructBegin && !w.AtGroupEnd()) return false;
  w.CloseInnermost(*m.parts[m.part]);
  Settle();
  return true;
}

bool IO_FlatPartsCollector::Stored(IO_TableWalker::Result result) {
  if (result != IO_TableWalker::Result::Ok) return false;
  Settle();
  return true;
}

bool IO_FlatPartsCollector::Integer(std::int64_t value) {
  if (stack_.empty()) return true;  // after the top object's last field
  ObjectMgr& m = stack_.back();
  return Stored(m.walker->SetInteger(*m.parts[m.part], value));
}

bool IO_FlatPartsCollector::StringValue(std::span<const std::uint8_t> bytes) {
  if (stack_.empty()) return true;
  ObjectMgr& m = stack_.back();
  return Stored(m.walker->SetString(*m.parts[m.part], bytes));
}

}  // namespace pagora
