#include "ttxnet/io_multi_ttx_transmit_page.h"

namespace pagora::IO_MultiTTXTransmitPage_NS_ {

std::uint32_t OObj::GetULong(const IO_ElementContext& ctx) {
  if (set_ == nullptr) return static_cast<std::uint32_t>(kTimingNotSpecified);
  switch (ctx.field) {
    case kMinTransmitTime:
      return static_cast<std::uint32_t>(set_->MinTransmitTime());
    case kMaxTransmitTime:
      return static_cast<std::uint32_t>(set_->MaxTransmitTime());
    case kDefaultMinSubpageTime:
      return static_cast<std::uint32_t>(set_->DefaultMinSubpageTime());
    case kDefaultMaxSubpageTime:
      return static_cast<std::uint32_t>(set_->DefaultMaxSubpageTime());
    default:
      return 0;
  }
}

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
  target_ = &object_->set;
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  target_ = nullptr;
  subpage_.SetTarget(nullptr);
  return std::move(object_);
}

void IObjCollector::AbortObject() {
  target_ = nullptr;
  subpage_.SetTarget(nullptr);
  object_.reset();
}

bool IObjCollector::SetULong(const IO_ElementContext& ctx, std::uint32_t value) {
  if (target_ == nullptr) return false;
  const auto ms = static_cast<TimingMs>(value);
  switch (ctx.field) {
    case kMinTransmitTime:
      target_->SetMinTransmitTime(ms);
      return true;
    case kMaxTransmitTime:
      target_->SetMaxTransmitTime(ms);
      return true;
    case kDefaultMinSubpageTime:
      target_->SetDefaultMinSubpageTime(ms);
      return true;
    case kDefaultMaxSubpageTime:
      target_->SetDefaultMaxSubpageTime(ms);
      return true;
    default:
      return true;
  }
}

IO_ObjectCollector* IObjCollector::GetObjectCollector(const IO_ElementContext& ctx) {
  if (target_ == nullptr || ctx.field != kSubpage) return nullptr;
  subpage_.SetTarget(&target_->Append(TTXPacketPage()));
  return &subpage_;
}

}  // namespace pagora::IO_MultiTTXTransmitPage_NS_
