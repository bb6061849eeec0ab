#include "ttxnet/io_multi_ttx_packet_page.h"

namespace pagora::IO_MultiTTXPacketPage_NS_ {

bool OObj::HasItem(const IO_ElementContext& ctx) {
  return set_ != nullptr && ctx.index < set_->Count();
}

IO_OutputObject* OObj::GetObject(const IO_ElementContext& ctx) {
  if (set_ == nullptr || ctx.index >= set_->Count()) return nullptr;
  subpage_.SetPage(&set_->Subpage(ctx.index));
  return &subpage_;
}

void IObjCollector::BeginObject() {
  object_ = std::make_unique<IObj>();
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  subpage_.SetTarget(nullptr);
  return std::move(object_);
}

void IObjCollector::AbortObject() {
  subpage_.SetTarget(nullptr);
  object_.reset();
}

IO_ObjectCollector* IObjCollector::GetObjectCollector(const IO_ElementContext& ctx) {
  if (object_ == nullptr || ctx.field != kSubpage) return nullptr;
  subpage_.SetTarget(&object_->set.Append(TTXPacketPage()));
  return &subpage_;
}

}  // namespace pagora::IO_MultiTTXPacketPage_NS_
