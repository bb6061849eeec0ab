#include "teletext/interrupt_queue.h"

#include <algorithm>
#include <thread>

namespace pagora {

InterruptQueue::Ring::Ring(std::uint32_t slot_count) : slots(slot_count) {}
InterruptQueue::Ring::~Ring() = default;

InterruptQueue::InterruptQueue(std::uint32_t size)
    : ring_(new Ring(std::max<std::uint32_t>(size, 1) + 1)),
      limit_(std::max<std::uint32_t>(size, 1)) {}

InterruptQueue::~InterruptQueue() {
  delete ring_.load();
}

std::uint32_t InterruptQueue::Capacity() const {
  return static_cast<std::uint32_t>(ring_.load(std::memory_order_relaxed)->slots.size()) - 1;
}

bool InterruptQueue::Resize(std::uint32_t size) {
  if (!Begin()) return false;
  size = std::max<std::uint32_t>(size, 1);
  Ring* old = ring_.exchange(new Ring(size + 1));
  // A Pop() that counted itself before the exchange may still be in the old ring.
  while (poppers_.load() != 0) std::this_thread::yield();
  delete old;
  begin_write_ = 0;
  limit_ = size;
  writer_lock_.release();
  return true;
}

std::uint32_t InterruptQueue::Used() const {
  const Ring& ring = *ring_.load(std::memory_order_relaxed);
  const auto slot_count = static_cast<std::uint32_t>(ring.slots.size());
  return (ring.write + slot_count - ring.read.load(std::memory_order_acquire)) % slot_count;
}

bool InterruptQueue::Reserve(std::uint32_t n) {
  const auto slot_count =
      static_cast<std::uint32_t>(ring_.load(std::memory_order_relaxed)->slots.size());
  const std::uint64_t wanted = std::uint64_t{Used()} + reserved_ + n;
  // A request larger than the half-drain limit could never pass it: it goes through
  // as soon as it fits, rather than waiting for ever.
  const bool never_under_limit = n > limit_ && wanted <= slot_count - 1;
  if (wanted > limit_ && !never_under_limit) {
    // Refuse until the queue has drained to half its capacity.
    limit_ = (slot_count - 1) / 2;
    return false;
  }
  limit_ = slot_count - 1;
  reserved_ += n;
  return true;
}

void InterruptQueue::ReleaseReservation(std::uint32_t n) {
  reserved_ -= std::min(n, reserved_);
}

bool InterruptQueue::Begin() {
  if (!writer_lock_.wait(0)) return false;
  begin_write_ = ring_.load(std::memory_order_relaxed)->write;
  return true;
}

bool InterruptQueue::Push(const TTXTransmitPage& page) {
  Ring& ring = *ring_.load(std::memory_order_relaxed);
  const auto slot_count = static_cast<std::uint32_t>(ring.slots.size());
  const std::uint32_t next = (ring.write + 1) % slot_count;
  if (next == ring.read.load(std::memory_order_acquire) || reserved_ == 0) return false;
  TTXTransmitPage& slot = ring.slots[ring.write];
  slot = page;
  slot.SetBit(ControlBit::kInterruptedSequence, true);
  ring.write = next;
  --reserved_;
  return true;
}

void InterruptQueue::Abort() {
  ring_.load(std::memory_order_relaxed)->write = begin_write_;
  writer_lock_.release();
}

void InterruptQueue::Commit() {
  Ring& ring = *ring_.load(std::memory_order_relaxed);
  ring.committed_write.store(ring.write, std::memory_order_release);
  writer_lock_.release();
}

bool InterruptQueue::Pop(TTXTransmitPage& out) {
  poppers_.fetch_add(1);
  Ring& ring = *ring_.load();
  const std::uint32_t read = ring.read.load(std::memory_order_relaxed);
  bool popped = false;
  if (read != ring.committed_write.load(std::memory_order_acquire)) {
    TTXTransmitPage& slot = ring.slots[read];
    out = slot;
    // Drop the slot's share so the page in progress is not kept shared by the queue.
    slot.Clear();
    ring.read.store((read + 1) % static_cast<std::uint32_t>(ring.slots.size()),
                    std::memory_order_release);
    popped = true;
  }
  poppers_.fetch_sub(1, std::memory_order_release);
  return popped;
}

std::uint32_t InterruptQueue::NextPageNumber() {
  poppers_.fetch_add(1);
  const Ring& ring = *ring_.load();
  const std::uint32_t read = ring.read.load(std::memory_order_relaxed);
  std::uint32_t number = 0;
  if (read != ring.committed_write.load(std::memory_order_acquire)) {
    number = ring.slots[read].PageNumber() & 0xFFF;
  }
  poppers_.fetch_sub(1, std::memory_order_release);
  return number;
}

}  // namespace pagora
