// Event counter with a rate per second over a sliding pair of windows, for the
// transmission statistics. Not synchronised: one thread at a time (the statistics of the
// field pass are read under the VBIManager mutex).
#pragma once

#include <cstdint>

namespace pagora {

class RateCounter {
 public:
  // Starts both windows at the current tick count of pagora::Clock::Now().
  explicit RateCounter(std::uint32_t window_ms = 60000);
  RateCounter(std::uint32_t window_ms, std::uint32_t now);

  // One event at the current tick count, or at the given one.
  void Count();
  void Count(std::uint32_t now);

  std::uint64_t Total() const { return total_; }
  std::uint32_t LastEvent() const { return last_event_; }
  std::uint32_t WindowMs() const { return window_ms_; }

  // Events per second over the previous and the current window. Rolls the windows over
  // at the given time first, like an event would.
  double Rate();
  double Rate(std::uint32_t now);

  // Zeroes the counts and starts both windows now.
  void Reset();
  void Reset(std::uint32_t now);

 private:
  void RollOver(std::uint32_t now);

  std::uint64_t total_ = 0;
  std::uint32_t previous_count_ = 0;
  std::uint32_t current_count_ = 0;
  std::uint32_t previous_start_ = 0;
  std::uint32_t current_start_ = 0;
  std::uint32_t last_event_ = 0;
  std::uint32_t window_ms_ = 60000;
};

}  // namespace pagora
