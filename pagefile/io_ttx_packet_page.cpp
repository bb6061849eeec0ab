#include "pagefile/io_ttx_packet_page.h"

#include <algorithm>

namespace pagora::IO_TTXPacketPage_NS_ {

namespace {

const TTXPacketPage& EmptyPage() {
  static const TTXPacketPage empty;
  return empty;
}

}  // namespace

const TTXPacketPage& OObj::Page() const {
  return page_ != nullptr ? *page_ : EmptyPage();
}

void OObj::BeginPart() {
  packets_.Reset(Page());
  has_packet_ = packets_.Next();
}

std::uint32_t OObj::GetUInt(const IO_ElementContext& ctx) {
  switch (ctx.field) {
    case kMagazine:
      return static_cast<std::uint32_t>(Page().Magazine());
    case kParity:
      return static_cast<std::uint32_t>(Page().Parity());
    case kRow:
      return static_cast<std::uint32_t>(packets_.Row());
    default:
      return 0;
  }
}

std::span<const std::uint8_t> OObj::GetString(const IO_ElementContext& ctx) {
  switch (ctx.field) {
    case kControlBlock:
      return Page().Control().bytes;
    case kPacketData:
      return packets_.Bytes();
    default:
      return {};
  }
}

bool OObj::HasItem(const IO_ElementContext& /*ctx*/) {
  return has_packet_;
}

void OObj::NextItem(const IO_ElementContext& /*ctx*/) {
  has_packet_ = packets_.Next();
}

void IObjCollector::BeginObject() {
  object_ = std::make_unique<IObj>();
  target_ = &object_->page;
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  target_ = nullptr;
  return std::move(object_);
}

void IObjCollector::AbortObject() {
  object_.reset();
  target_ = nullptr;
}

bool IObjCollector::SetUInt(const IO_ElementContext& ctx, std::uint32_t value) {
  if (target_ == nullptr) return false;
  switch (ctx.field) {
    case kMagazine:
      return value >= 1 && value <= 8 && target_->SetMagazine(static_cast<int>(value));
    case kParity:
      if (value > static_cast<std::uint32_t>(ParityState::kAsDelivered)) return false;
      target_->SetParity(static_cast<ParityState>(value));
      return true;
    case kRow:
      row_ = value;
      return true;
    default:
      return true;
  }
}

bool IObjCollector::SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> bytes) {
  if (target_ == nullptr) return false;
  switch (ctx.field) {
    case kControlBlock: {
      if (bytes.size() != kControlByteCount) return false;
      ControlBlock control;
      std::copy(bytes.begin(), bytes.end(), control.bytes.begin());
      target_->SetControl(control);
      return true;
    }
    case kPacketData:
      // A packet that does not fit a page slot is left out; so is an extension packet
      // whose designation code does not decode (SetPacket refuses it).
      if (bytes.size() == kPacketDataSize && row_ <= kLastExtensionRow) {
        target_->SetPacket(static_cast<int>(row_), bytes.first<kPacketDataSize>());
      }
      return true;
    default:
      return true;
  }
}

void IObjCollector::BeginStruct(const IO_ElementContext& /*ctx*/) {
  row_ = kNoRow;
}

}  // namespace pagora::IO_TTXPacketPage_NS_
