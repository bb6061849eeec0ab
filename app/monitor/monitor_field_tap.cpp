#include "app/monitor/monitor_field_tap.h"

#include <algorithm>

#include "platform/clock.h"

namespace pagora {

MonitorFieldTap::MonitorFieldTap()
    : ring_(std::make_unique<std::array<TappedField, kCapacity + 1>>()) {}

void MonitorFieldTap::FieldFilled(std::span<const std::uint8_t> slots, bool first_field,
                                  std::uint32_t status_bits) noexcept {
  const std::uint64_t sequence = fields_.fetch_add(1, std::memory_order_relaxed) + 1;
  last_status_.store(status_bits, std::memory_order_relaxed);
  if (status_bits & driver::kStatusUnderflow) underflows_.fetch_add(1, std::memory_order_relaxed);
  if (status_bits & driver::kStatusSyncLost) sync_lost_.fetch_add(1, std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t next = (head + 1) % ring_->size();
  if (next == tail_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  TappedField& field = (*ring_)[head];
  const Clock& clock = Clock::Now();
  field.sequence = sequence;
  field.tick = clock.TickCount();
  field.utc_ms = clock.UtcEpochMs();
  field.status_bits = status_bits;
  field.first_field = first_field;
  const std::size_t bytes = std::min(slots.size(), field.slots.size());
  field.slot_count = bytes / driver::kSlotSize;
  std::copy_n(slots.begin(), field.slot_count * driver::kSlotSize, field.slots.begin());
  head_.store(next, std::memory_order_release);
}

bool MonitorFieldTap::Take(TappedField& out) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == head_.load(std::memory_order_acquire)) return false;
  out = (*ring_)[tail];
  tail_.store((tail + 1) % ring_->size(), std::memory_order_release);
  return true;
}

}  // namespace pagora
