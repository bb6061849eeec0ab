#include "platform/semaphore.h"

#include <chrono>

namespace pagora {

Semaphore::Semaphore(std::int32_t initial_count, std::int32_t maximum_count)
    : valid_(maximum_count >= 1 && initial_count >= 0 && initial_count <= maximum_count),
      maximum_(maximum_count),
      count_(valid_ ? initial_count : 0) {}

bool Semaphore::wait(std::uint32_t milliseconds) {
  if (!valid_) return false;
  std::unique_lock lock(mutex_);
  if (milliseconds == kWaitForever) {
    available_.wait(lock, [this] { return count_ > 0; });
  } else if (!available_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

bool Semaphore::release(std::int32_t count) {
  if (!valid_ || count < 1) return false;
  std::lock_guard lock(mutex_);
  if (count > maximum_ - count_) return false;
  count_ += count;
  // Notified under the lock: a waiter that takes the last count may destroy the
  // semaphore as soon as it returns, so nothing here may touch it after the unlock.
  if (count == 1) {
    available_.notify_one();
  } else {
    available_.notify_all();
  }
  return true;
}

}  // namespace pagora
