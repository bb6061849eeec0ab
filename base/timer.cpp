#include "base/timer.h"

#include "platform/clock.h"

namespace pagora {

TIMEDELAYM::TIMEDELAYM(std::uint32_t period) {
  restart(period);
}

void TIMEDELAYM::restart(std::uint32_t period) {
  if (period < 2) {
    // A 1 ms tick may come at once after the start; the first interval is at least
    // one whole millisecond long.
    delay_ = 2;
    period_ = 1;
  } else {
    delay_ = period;
    period_ = period;
  }
  start_ = Clock::Now().TickCount();
}

bool TIMEDELAYM::expired() {
  const std::uint32_t now = Clock::Now().TickCount();
  if (TickDiff(now, start_) < delay_) return false;
  start_ = now;
  delay_ = period_;
  return true;
}

std::unique_ptr<TIMEBASE> TIMEDELAYM::clone() const {
  return std::make_unique<TIMEDELAYM>(*this);
}

TIMEDELAY::TIMEDELAY(std::int64_t due, std::int64_t period) : due_(due), period_(period) {}

bool TIMEDELAY::expired() {
  const std::int64_t now = Clock::Now().Seconds();
  if (now < due_) return false;
  due_ = now + period_;
  return true;
}

std::unique_ptr<TIMEBASE> TIMEDELAY::clone() const {
  return std::make_unique<TIMEDELAY>(*this);
}

}  // namespace pagora
