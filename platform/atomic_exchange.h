// Atomic exchange of a pointer, with which a worker thread and the main thread swap
// double-buffered tables (the carousel's published table, the VBI manager's line
// tables). Any thread may call it.
#pragma once

#include <atomic>

namespace pagora {

// Stores value and returns the pointer it replaced. Acquire and release: a thread that
// loads the new pointer with acquire sees the table as the writer left it.
template <typename T>
T* AtomicExchangePointer(std::atomic<T*>& slot, T* value) noexcept {
  return slot.exchange(value, std::memory_order_acq_rel);
}

}  // namespace pagora
