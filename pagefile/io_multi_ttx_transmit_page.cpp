#include "pagefile/io_multi_ttx_transmit_page.h"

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

}  // namespace pagora::IO_MultiTTXTransmitPage_NS_
