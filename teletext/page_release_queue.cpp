#include "teletext/page_release_queue.h"

namespace pagora {

bool PageReleaseQueue::Retire(const TTXPacketPage& page) noexcept {
  const std::uint32_t write = write_.load(std::memory_order_relaxed);
  if (write - read_.load(std::memory_order_acquire) >= kSlots) return false;
  // The slot holds the shared empty block (ReleasePending left it so): taking the share
  // drops only a reference to that block, which never goes.
  slots_[write % kSlots] = page;
  write_.store(write + 1, std::memory_order_release);
  return true;
}

std::size_t PageReleaseQueue::ReleasePending() {
  const std::uint32_t read = read_.load(std::memory_order_relaxed);
  const std::uint32_t write = write_.load(std::memory_order_acquire);
  const TTXPacketPage empty;
  for (std::uint32_t i = read; i != write; ++i) slots_[i % kSlots] = empty;
  read_.store(write, std::memory_order_release);
  return write - read;
}

std::size_t PageReleaseQueue::Pending() const {
  return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

}  // namespace pagora
