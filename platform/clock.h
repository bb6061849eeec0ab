// The one source of time for the whole program: the 32-bit millisecond tick count,
// UTC and local calendar time and the time-zone offset. Every component reads time
// through Clock::Now() so that tests can install a ManualClock and step it instead
// of sleeping. Any thread may read the clock.
#pragma once

#include <atomic>
#include <cstdint>

namespace pagora {

// A calendar date and time, broken down. weekday: 0 = Sunday ... 6 = Saturday.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;
};

// Conversions between milliseconds since 1970-01-01 00:00 UTC and broken-down time.
CivilTime CivilFromEpochMs(std::int64_t epoch_ms);
std::int64_t EpochMsFromCivil(const CivilTime& t);  // ignores weekday
// Days since 1970-01-01 for a proleptic Gregorian date.
std::int64_t DaysFromCivil(int year, int month, int day);

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds from an arbitrary origin; wraps at 2^32 like the Win32 tick count.
  virtual std::uint32_t TickCount() const = 0;
  // Wall clock, milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t UtcEpochMs() const = 0;
  // Microseconds from an arbitrary origin, for measuring short durations (the field
  // pass); no wrap. The tick count in microseconds unless a clock has better.
  virtual std::uint64_t MonotonicMicroseconds() const { return std::uint64_t{TickCount()} * 1000u; }
  // Local time minus UTC, in minutes, at the current moment (e.g. +60 for CET).
  virtual int UtcOffsetMinutes() const = 0;

  CivilTime Utc() const { return CivilFromEpochMs(UtcEpochMs()); }
  CivilTime Local() const {
    return CivilFromEpochMs(UtcEpochMs() + std::int64_t{UtcOffsetMinutes()} * 60000);
  }
  // Calendar time in whole seconds, like the C time() function.
  std::int64_t Seconds() const;

  // Lets a clock that caches slow readings renew them; the main loop calls it each
  // pass, so that the generator thread only reads.
  virtual void Refresh() const {}

  // The process-wide clock: the system clock unless a test installed another one.
  static Clock& Now();
  // Installs a clock (nullptr restores the system clock); returns the previous one.
  static Clock* Install(Clock* clock);
};

// Reads the monotonic and real-time clocks of the operating system. The time-zone
// offset is cached: working it out takes the C library's time-zone lock, which the
// generator thread must not wait for. Readers only ever read the cached value; it is
// read once when the process starts and renewed by the main loop every pass
// (RefreshUtcOffset).
class SystemClock final : public Clock {
 public:
  // Works out the offset in minutes at a moment given in seconds since 1970.
  using OffsetReader = int (*)(std::int64_t epoch_seconds);

  // Works the offset out with the C library's local time (the process's TZ).
  static int LocalUtcOffsetMinutes(std::int64_t epoch_seconds);

  constexpr SystemClock() : read_offset_(&LocalUtcOffsetMinutes) {}
  // A clock that works the offset out with the given function (tests count its calls).
  constexpr explicit SystemClock(OffsetReader read_offset) : read_offset_(read_offset) {}

  std::uint32_t TickCount() const override;
  std::int64_t UtcEpochMs() const override;
  std::uint64_t MonotonicMicroseconds() const override;
  int UtcOffsetMinutes() const override;
  void Refresh() const override { RefreshUtcOffset(); }
  void RefreshUtcOffset() const;

 private:
  OffsetReader read_offset_;
  mutable std::atomic<int> offset_minutes_{0};
};

// A clock that moves only when told to. Thread-safe: a test thread may advance it
// while a worker thread reads it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t utc_epoch_ms = 0, std::uint32_t tick = 0,
                       int utc_offset_minutes = 0)
      : tick_(tick), utc_ms_(utc_epoch_ms), offset_(utc_offset_minutes) {}

  std::uint32_t TickCount() const override { return tick_.load(); }
  std::int64_t UtcEpochMs() const override { return utc_ms_.load(); }
  int UtcOffsetMinutes() const override { return offset_.load(); }

  // Moves tick count and wall clock forward together.
  void Advance(std::uint32_t ms) {
    tick_.fetch_add(ms);
    utc_ms_.fetch_add(ms);
  }
  void SetTick(std::uint32_t tick) { tick_.store(tick); }
  void SetUtc(std::int64_t epoch_ms) { utc_ms_.store(epoch_ms); }
  void SetUtc(const CivilTime& t) { utc_ms_.store(EpochMsFromCivil(t)); }
  void SetUtcOffsetMinutes(int minutes) { offset_.store(minutes); }

 private:
  std::atomic<std::uint32_t> tick_;
  std::atomic<std::int64_t> utc_ms_;
  std::atomic<int> offset_;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock) : previous_(Clock::Install(&clock)) {}
  ~ScopedClock() { Clock::Install(previous_); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Tick-count difference now - then, modulo 2^32: survives the wrap-around.
inline std::uint32_t TickDiff(std::uint32_t now, std::uint32_t then) {
  return static_cast<std::uint32_t>(now - then);
}

}  // namespace pagora
