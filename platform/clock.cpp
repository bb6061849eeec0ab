#include "platform/clock.h"

#include <time.h>

namespace pagora {
namespace {

constinit SystemClock g_system_clock;
// The offset is read first here, on the main thread before any other thread starts, so
// that local time is right from the first reading; the main loop renews it.
[[maybe_unused]] const bool g_offset_read = (g_system_clock.RefreshUtcOffset(), true);
std::atomic<Clock*> g_clock{&g_system_clock};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

// Howard Hinnant's days-from-civil algorithm (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day) {
  const std::int64_t y = std::int64_t{year} - (month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = month;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilTime CivilFromEpochMs(std::int64_t epoch_ms) {
  const std::int64_t days = FloorDiv(epoch_ms, 86400000);
  const std::int64_t ms_of_day = epoch_ms - days * 86400000;
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  CivilTime t;
  t.year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  t.month = static_cast<int>(m);
  t.day = static_cast<int>(d);
  t.hour = static_cast<int>(ms_of_day / 3600000);
  t.minute = static_cast<int>(ms_of_day / 60000 % 60);
  t.second = static_cast<int>(ms_of_day / 1000 % 60);
  t.millisecond = static_cast<int>(ms_of_day % 1000);
  // 1970-01-01 was a Thursday (4).
  t.weekday = static_cast<int>((days % 7 + 11) % 7);
  return t;
}

std::int64_t EpochMsFromCivil(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400000 + std::int64_t{t.hour} * 3600000 +
         std::int64_t{t.minute} * 60000 + std::int64_t{t.second} * 1000 + t.millisecond;
}

std::int64_t Clock::Seconds() const {
  return FloorDiv(UtcEpochMs(), 1000);
}

Clock& Clock::Now() {
  return *g_clock.load(std::memory_order_acquire);
}

Clock* Clock::Install(Clock* clock) {
  Clock* previous = g_clock.exchange(clock ? clock : &g_system_clock, std::memory_order_acq_rel);
  return previous == &g_system_clock ? nullptr : previous;
}

std::uint32_t SystemClock::TickCount() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

std::uint64_t SystemClock::MonotonicMicroseconds() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

std::int64_t SystemClock::UtcEpochMs() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int SystemClock::LocalUtcOffsetMinutes(std::int64_t epoch_seconds) {
  const auto now = static_cast<time_t>(epoch_seconds);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

int SystemClock::UtcOffsetMinutes() const {
  return offset_minutes_.load(std::memory_order_relaxed);
}

void SystemClock::RefreshUtcOffset() const {
  offset_minutes_.store(read_offset_(Seconds()), std::memory_order_relaxed);
}

}  // namespace pagora
