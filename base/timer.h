// Timers with which every periodic or timed action of the program is scheduled: a
// millisecond timer on the 32-bit tick count and a seconds timer on the calendar
// clock, both read through the injectable clock. A timer belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>

namespace pagora {

class TIMEBASE {
 public:
  virtual ~TIMEBASE() = default;
  // True when the timer has run out; it then begins its next interval.
  virtual bool expired() = 0;
  virtual std::unique_ptr<TIMEBASE> clone() const = 0;
};

// Millisecond timer on the tick count. Elapsed time is the tick difference modulo
// 2^32, so the timer keeps working across the wrap-around of the tick count; a start
// that lies ahead of the current tick reads as an elapsed time near 2^32, which
// expires at once.
class TIMEDELAYM : public TIMEBASE {
 public:
  // Period and first delay in milliseconds; below 2 the first delay is 2 and the
  // period 1. Starts at the current tick count.
  explicit TIMEDELAYM(std::uint32_t period);

  // The same as constructing anew with that period.
  void restart(std::uint32_t period);

  // When at least the delay has passed since the start: the next interval, of the
  // period, starts now (not at the old start) and the result is true.
  bool expired() override;
  std::unique_ptr<TIMEBASE> clone() const override;
  // The tick count at which expired() turns true (start + delay).
  std::uint32_t due() const { return start_ + delay_; }

  std::uint32_t start() const { return start_; }
  std::uint32_t delay() const { return delay_; }
  std::uint32_t period() const { return period_; }

 private:
  std::uint32_t start_ = 0;
  std::uint32_t delay_ = 0;
  std::uint32_t period_ = 0;
};

// Seconds timer on the calendar clock. Times are 64-bit seconds since 1970, so the
// timer works past 2038.
class TIMEDELAY : public TIMEBASE {
 public:
  // A timer with due time 0 expires at its first check.
  TIMEDELAY(std::int64_t due, std::int64_t period);

  // When the calendar time has reached the due time: the next due time is now plus
  // the period, and the result is true.
  bool expired() override;
  std::unique_ptr<TIMEBASE> clone() const override;

  std::int64_t due() const { return due_; }
  std::int64_t period() const { return period_; }
  void setDue(std::int64_t due) { due_ = due; }
  void setPeriod(std::int64_t period) { period_ = period; }

 private:
  std::int64_t due_ = 0;
  std::int64_t period_ = 0;
};

}  // namespace pagora
