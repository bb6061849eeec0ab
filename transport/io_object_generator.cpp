#include "transport/io_object_generator.h"

#include <algorithm>

#include "transport/ber_decoder.h"
#include "transport/io_flat_parts_collector.h"
#include "transport/io_structured_parts_collector.h"

namespace pagora {

IO_ObjectGenerator::~IO_ObjectGenerator() = default;

bool IO_ObjectGenerator::Insert(IO_ObjectCollector* collector) {
  const auto at = std::lower_bound(
      table_.begin(), table_.end(), collector->Type(),
      [](const IO_ObjectCollector* c, std::uint32_t type) { return c->Type() < type; });
  if (at != table_.end() && (*at)->Type() == collector->Type()) return false;
  table_.insert(at, collector);
  return true;
}

bool IO_ObjectGenerator::AddCollector(std::unique_ptr<IO_ObjectCollector> collector) {
  if (collector == nullptr || !Insert(collector.get())) return false;
  owned_.push_back(std::move(collector));
  return true;
}

bool IO_ObjectGenerator::AddCollector(IO_ObjectCollector& collector) {
  return Insert(&collector);
}

IO_ObjectCollector* IO_ObjectGenerator::FindCollector(std::uint32_t type) const {
  const auto at =
      std::lower_bound(table_.begin(), table_.end(), type,
                       [](const IO_ObjectCollector* c, std::uint32_t t) { return c->Type() < t; });
  return at != table_.end() && (*at)->Type() == type ? *at : nullptr;
}

void IO_ObjectGenerator::Reset() {
  state_ = State::WaitObject;
  depth_ = 0;
  current_ = nullptr;
  format_ = 0;
  object_begun_ = false;
  parts_.reset();
}

std::unique_ptr<IO_InputObject> IO_ObjectGenerator::DecodeObject(BER_ByteSource& source) {
  Reset();
  if (!BER_Decoder::DecodeElement(source, *this)) {
    parts_.reset();
    if (current_ != nullptr && object_begun_) current_->AbortObject();
    object_begun_ = false;
    return nullptr;
  }
  return TakeObject();
}

std::unique_ptr<IO_InputObject> IO_ObjectGenerator::TakeObject() {
  if (current_ == nullptr) return nullptr;
  if (state_ == State::InParts) {
    // Cannot happen after a successful decoding; never hand over half an object.
    parts_.reset();
    current_->AbortObject();
    return nullptr;
  }
  object_begun_ = false;
  return current_->TakeObject();
}

bool IO_ObjectGenerator::PartsFailed() {
  parts_.reset();
  if (current_ != nullptr) current_->AbortObject();
  object_begun_ = false;
  return false;
}

BER_Action IO_ObjectGenerator::OnSequenceBegin() {
  ++depth_;  // also for a SEQUENCE that is skipped
  switch (state_) {
    case State::WaitObject:
      state_ = State::WaitType;
      return BER_Action::Parse;
    case State::WaitParts:
      state_ = State::InParts;
      current_->BeginObject();
      object_begun_ = true;
      if (format_ == 0) {
        parts_ = std::make_unique<IO_FlatPartsCollector>(current_->Parts());
      } else {
        parts_ = std::make_unique<IO_StructuredPartsCollector>(current_->Parts());
      }
      return BER_Action::Parse;
    case State::InParts:
      if (parts_->SequenceBegin()) return BER_Action::Parse;
      PartsFailed();
      return BER_Action::Fail;
    case State::WaitType:
    case State::Complete:
      return BER_Action::Skip;
  }
  return BER_Action::Fail;
}

bool IO_ObjectGenerator::OnSequenceEnd() {
  if (depth_ == 0) return false;
  const int was = depth_--;
  if (state_ != State::InParts) return true;
  if (was == 2) {
    state_ = State::Complete;
    if (!parts_->Finish()) return PartsFailed();
    parts_.reset();
    return true;
  }
  if (was == 1) return false;
  return parts_->SequenceEnd() || PartsFailed();
}

bool IO_ObjectGenerator::OnNonNegativeInteger(std::uint32_t value) {
  switch (state_) {
    case State::WaitType:
      current_ = FindCollector(value);
      if (current_ == nullptr) return false;
      state_ = State::WaitParts;
      return true;
    case State::WaitParts:
      format_ = value;
      return true;
    case State::InParts:
      return parts_->NonNegativeInteger(value) || PartsFailed();
    default:
      return true;
  }
}

bool IO_ObjectGenerator::OnNegativeInteger(std::int32_t value) {
  if (state_ != State::InParts) return true;  // a negative type number is ignored
  return parts_->NegativeInteger(value) || PartsFailed();
}

bool IO_ObjectGenerator::OnStringValue(std::span<const std::uint8_t> bytes) {
  if (state_ != State::InParts) return true;
  return parts_->StringValue(bytes) || PartsFailed();
}

}  // namespace pagora
