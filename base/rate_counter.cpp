#include "base/rate_counter.h"

#include "platform/clock.h"

namespace pagora {

RateCounter::RateCounter(std::uint32_t window_ms)
    : RateCounter(window_ms, Clock::Now().TickCount()) {}

RateCounter::RateCounter(std::uint32_t window_ms, std::uint32_t now)
    : previous_start_(now), current_start_(now), last_event_(now), window_ms_(window_ms) {}

void RateCounter::Count() {
  Count(Clock::Now().TickCount());
}

void RateCounter::Count(std::uint32_t now) {
  ++total_;
  ++current_count_;
  last_event_ = now;
  RollOver(now);
}

double RateCounter::Rate() {
  return Rate(Clock::Now().TickCount());
}

double RateCounter::Rate(std::uint32_t now) {
  RollOver(now);
  const std::uint32_t span = TickDiff(now, previous_start_);
  if (span == 0) return 0.0;
  return static_cast<double>(std::uint64_t{previous_count_} + current_count_) * 1000.0 /
         static_cast<double>(span);
}

void RateCounter::Reset() {
  Reset(Clock::Now().TickCount());
}

void RateCounter::Reset(std::uint32_t now) {
  total_ = 0;
  previous_count_ = 0;
  current_count_ = 0;
  previous_start_ = now;
  current_start_ = now;
  last_event_ = now;
}

void RateCounter::RollOver(std::uint32_t now) {
  if (TickDiff(now, current_start_) < window_ms_) return;
  // A current window that lasted less than two lengths becomes the previous one; after a
  // longer silence both windows start again. (Measured from the start of the previous
  // window, every roll-over after the first would discard it.) 64-bit: no wrap.
  if (std::uint64_t{TickDiff(now, current_start_)} < 2 * std::uint64_t{window_ms_}) {
    previous_count_ = current_count_;
    previous_start_ = current_start_;
  } else {
    previous_count_ = 0;
    previous_start_ = now;
  }
  current_count_ = 0;
  current_start_ = now;
}

}  // namespace pagora
