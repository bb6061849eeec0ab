// A date and time packed into 5 bytes (year 14, month 4, day 5, hour 5, minute 6,
// second 6 bits, from the most significant bit of byte 0). Plain value; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/clock.h"

namespace pagora {

class DateTime {
 public:
  enum class Field { kYear, kMonth, kDay, kHour, kMinute, kSecond };

  // The unset value: every field 0.
  constexpr DateTime() = default;
  // Each value is cut to its field width.
  DateTime(int year, int month, int day, int hour, int minute, int second);
  static DateTime FromCivil(const CivilTime& t);
  // The current local and UTC time, through Clock::Now().
  static DateTime LocalNow();
  static DateTime UtcNow();

  int Get(Field field) const;
  int Year() const { return Get(Field::kYear); }
  int Month() const { return Get(Field::kMonth); }
  int Day() const { return Get(Field::kDay); }
  int Hour() const { return Get(Field::kHour); }
  int Minute() const { return Get(Field::kMinute); }
  int Second() const { return Get(Field::kSecond); }
  // 0 = Sunday ... 6 = Saturday, counted from the date (Gregorian calendar).
  int Weekday() const;
  bool IsSet() const { return *this != DateTime(); }

  // Adds (or with a negative count subtracts) minutes, carrying into hours, days,
  // months and years. An unset value or one without a valid date stays as it is.
  void AddMinutes(int minutes);

  const std::array<std::uint8_t, 5>& Bytes() const { return bytes_; }
  bool operator==(const DateTime&) const = default;

 private:
  void Set(Field field, int value);

  std::array<std::uint8_t, 5> bytes_{};
};

}  // namespace pagora
