// The monitor's view of the field pass: the generator thread copies each field it hands
// to the card into a preallocated single-producer, single-consumer ring, and counts the
// fields and the card's underflow and sync-lost reports. A full ring drops the field
// (counted): the field pass never waits for the monitor.
//
// Threads: FieldFilled runs on the generator thread (no allocation, no lock, no wait);
// Take runs on one consumer thread; the counters may be read from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "inserter/driver_requests.h"
#include "inserter/ttx_generator_interface.h"

namespace pagora {

struct TappedField {
  std::uint64_t sequence = 0;  // 1 for the first field the tap saw; gaps are drops
  std::uint32_t tick = 0;      // tick count when the field was filled
  std::int64_t utc_ms = 0;     // wall clock then
  std::uint32_t status_bits = 0;
  bool first_field = false;
  std::size_t slot_count = 0;
  std::array<std::uint8_t, driver::kMaxSlots * driver::kSlotSize> slots{};

  std::span<const std::uint8_t> Slot(std::size_t i) const {
    return std::span<const std::uint8_t>(slots).subspan(i * driver::kSlotSize, driver::kSlotSize);
  }
};

class MonitorFieldTap final : public FieldTap {
 public:
  // About a second and a half of fields.
  static constexpr std::size_t kCapacity = 80;

  MonitorFieldTap();

  void FieldFilled(std::span<const std::uint8_t> slots, bool first_field,
                   std::uint32_t status_bits) noexcept override;

  // Copies the oldest field out of the ring; false when it is empty.
  bool Take(TappedField& out);

  std::uint64_t Fields() const { return fields_.load(std::memory_order_relaxed); }
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::uint64_t UnderflowFields() const { return underflows_.load(std::memory_order_relaxed); }
  std::uint64_t SyncLostFields() const { return sync_lost_.load(std::memory_order_relaxed); }
  // The status bits of the last field.
  std::uint32_t LastStatus() const { return last_status_.load(std::memory_order_relaxed); }

 private:
  // One slot stays free, so head == tail means empty.
  std::unique_ptr<std::array<TappedField, kCapacity + 1>> ring_;
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
  std::atomic<std::uint64_t> fields_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> underflows_{0};
  std::atomic<std::uint64_t> sync_lost_{0};
  std::atomic<std::uint32_t> last_status_{0};
};

}  // namespace pagora
