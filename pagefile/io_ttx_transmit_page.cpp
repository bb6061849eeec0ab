#include "pagefile/io_ttx_transmit_page.h"

namespace pagora::IO_TTXTransmitPage_NS_ {

std::uint32_t OPart::GetULong(const IO_ElementContext& ctx) {
  if (page_ == nullptr) return static_cast<std::uint32_t>(kTimingNotSpecified);
  switch (ctx.field) {
    case kMinSubpageTime:
      return static_cast<std::uint32_t>(page_->MinSubpageTime());
    case kMaxSubpageTime:
      return static_cast<std::uint32_t>(page_->MaxSubpageTime());
    default:
      return 0;
  }
}

std::uint32_t OPart::GetUInt(const IO_ElementContext& ctx) {
  if (page_ == nullptr || ctx.field != kModes) return 0;
  return (page_->RowAdaptive() ? 1u : 0u) + 2u * static_cast<std::uint32_t>(page_->ClockMode());
}

bool IPart::SetULong(const IO_ElementContext& ctx, std::uint32_t value) {
  if (target_ == nullptr) return false;
  // 4294967295 is -1: not specified.
  const auto ms = static_cast<TimingMs>(value);
  switch (ctx.field) {
    case kMinSubpageTime:
      target_->SetMinSubpageTime(ms);
      return true;
    case kMaxSubpageTime:
      target_->SetMaxSubpageTime(ms);
      return true;
    default:
      return true;
  }
}

bool IPart::SetUInt(const IO_ElementContext& ctx, std::uint32_t value) {
  if (target_ == nullptr) return false;
  if (ctx.field == kModes) {
    target_->SetRowAdaptive((value & 1u) != 0);
    target_->SetClockMode(static_cast<std::int32_t>(value >> 1));
  }
  return true;
}

void IObjCollector::BeginObject() {
  object_ = std::make_unique<IObj>();
  SetTarget(&object_->page);
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  SetTarget(nullptr);
  return std::move(object_);
}

void IObjCollector::AbortObject() {
  SetTarget(nullptr);
  object_.reset();
}

}  // namespace pagora::IO_TTXTransmitPage_NS_
