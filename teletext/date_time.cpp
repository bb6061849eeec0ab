#include "teletext/date_time.h"

namespace pagora {
namespace {

struct FieldLayout {
  unsigned shift;  // from bit 0 of the 40-bit value
  unsigned width;
};

// Year 14, month 4, day 5, hour 5, minute 6, second 6 bits, year in the top bits.
constexpr FieldLayout Layout(DateTime::Field field) {
  switch (field) {
    case DateTime::Field::kYear:
      return {26, 14};
    case DateTime::Field::kMonth:
      return {22, 4};
    case DateTime::Field::kDay:
      return {17, 5};
    case DateTime::Field::kHour:
      return {12, 5};
    case DateTime::Field::kMinute:
      return {6, 6};
    case DateTime::Field::kSecond:
      return {0, 6};
  }
  return {0, 0};
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second) {
  Set(Field::kYear, year);
  Set(Field::kMonth, month);
  Set(Field::kDay, day);
  Set(Field::kHour, hour);
  Set(Field::kMinute, minute);
  Set(Field::kSecond, second);
}

DateTime DateTime::FromCivil(const CivilTime& t) {
  return DateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

DateTime DateTime::LocalNow() {
  return FromCivil(Clock::Now().Local());
}
DateTime DateTime::UtcNow() {
  return FromCivil(Clock::Now().Utc());
}

int DateTime::Get(Field field) const {
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes_) v = v << 8 | b;
  const FieldLayout f = Layout(field);
  return static_cast<int>((v >> f.shift) & ((1u << f.width) - 1u));
}

void DateTime::Set(Field field, int value) {
  std::uint64_t v = 0;
  for (std::uint8_t b : bytes_) v = v << 8 | b;
  const FieldLayout f = Layout(field);
  const std::uint64_t mask = std::uint64_t{(1u << f.width) - 1u} << f.shift;
  v = (v & ~mask) | ((static_cast<std::uint64_t>(static_cast<unsigned>(value)) << f.shift) & mask);
  for (std::size_t i = bytes_.size(); i-- > 0;) {
    bytes_[i] = static_cast<std::uint8_t>(v & 0xFFu);
    v >>= 8;
  }
}

int DateTime::Weekday() const {
  const std::int64_t days = DaysFromCivil(Year(), Month(), Day());
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

void DateTime::AddMinutes(int minutes) {
  const int year = Year();
  const int month = Month();
  const int day = Day();
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return;
  const std::int64_t total =
      DaysFromCivil(year, month, day) * 1440 + Hour() * 60 + Minute() + std::int64_t{minutes};
  CivilTime t = CivilFromEpochMs(total * 60000);
  t.second = Second();
  *this = FromCivil(t);
}

}  // namespace pagora
