// A counting semaphore with an initial and a maximum count, as the carousel's and the
// interrupt queue's try-locks and the thread start/stop hand-over use it. Any thread
// may wait on or release it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pagora {

// Wait time meaning "no time limit".
inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;

class Semaphore {
 public:
  // A semaphore whose counts are out of range (maximum below 1, initial count negative
  // or above the maximum) is not valid: every wait and release on it fails.
  Semaphore(std::int32_t initial_count, std::int32_t maximum_count);
  ~Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  bool valid() const { return valid_; }

  // Takes one count. Waits at most the given milliseconds (kWaitForever: no limit);
  // 0 tries without waiting. True when the count was taken.
  bool wait(std::uint32_t milliseconds);

  // Adds count to the semaphore and wakes waiters. Fails, changing nothing, when
  // count is below 1 or the result would exceed the maximum.
  bool release(std::int32_t count = 1);

 private:
  const bool valid_;
  const std::int32_t maximum_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::int32_t count_ = 0;
};

}  // namespace pagora
