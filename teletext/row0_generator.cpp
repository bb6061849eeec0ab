#include "teletext/row0_generator.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace pagora {
namespace {

constexpr Row0Generator::Language kLanguages[] = {
    {"English",
     {"January", "February", "March", "April", "May", "June", "July", "August", "September",
      "October", "November", "December"},
     {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}},
    // "|" is the Danish o with stroke in the national character coding.
    {"Danish",
     {"Januar", "Februar", "Marts", "April", "Maj", "Juni", "Juli", "August", "September",
      "Oktober", "November", "December"},
     {"S|ndag", "Mandag", "Tirsdag", "Onsdag", "Torsdag", "Fredag", "L|rdag"}},
};

constexpr int kTextSize = static_cast<int>(kHeaderTextSize);

// The number right-aligned in width characters, padded with fill.
void PutNumber(Row0Generator::Text& text, int column, int width, unsigned value, char fill) {
  for (int i = width - 1; i >= 0; --i) {
    const int c = column + i;
    const bool digit = i == width - 1 || value != 0;
    if (c < kTextSize)
      text[static_cast<std::size_t>(c)] = digit ? static_cast<char>('0' + value % 10) : fill;
    value /= 10;
  }
}

int ColourCode(char c) {
  switch (AsciiLower(c)) {
    case 'r':
      return 1;
    case 'g':
      return 2;
    case 'y':
      return 3;
    case 'b':
      return 4;
    case 'm':
      return 5;
    case 'c':
      return 6;
    case 'w':
      return 7;
    default:
      return 0;
  }
}

}  // namespace

std::span<const Row0Generator::Language> Row0Generator::Languages() {
  return kLanguages;
}

// ---------------------------------------------------------------------------------------
// Elements

void Row0Generator::ElementBase::Put(Text& text, std::string_view s, int width) const {
  for (int i = 0; i < width; ++i) {
    const int c = column_ + i;
    if (c >= kTextSize) break;
    text[static_cast<std::size_t>(c)] =
        static_cast<std::size_t>(i) < s.size() ? s[static_cast<std::size_t>(i)] : ' ';
  }
}

void Row0Generator::PageNumElement::Render(Text& text, const Values& current, const Values& last,
                                           bool force) const {
  if (!force && current.page_number == last.page_number) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char digits[3] = {kHex[(current.page_number >> 8) & 0xFu],
                          kHex[(current.page_number >> 4) & 0xFu],
                          kHex[current.page_number & 0xFu]};
  Put(text, std::string_view(digits, 3), 3);
}

void Row0Generator::TimeDateElement::Render(Text& text, const Values& current, const Values& last,
                                            bool force) const {
  const int value = current.time.Get(field_);
  if (!force && value == last.time.Get(field_)) return;
  PutNumber(text, column_, 2, static_cast<unsigned>(value) % 100u, fill_);
}

void Row0Generator::YearElement::Render(Text& text, const Values& current, const Values& last,
                                        bool force) const {
  const int year = current.time.Year();
  if (!force && year == last.time.Year()) return;
  const unsigned value = static_cast<unsigned>(year) % (width_ == 4 ? 10000u : 100u);
  // Zero-filled to the full width.
  for (int i = width_ - 1, v = static_cast<int>(value); i >= 0; --i, v /= 10) {
    const int c = column_ + i;
    if (c < kTextSize) text[static_cast<std::size_t>(c)] = static_cast<char>('0' + v % 10);
  }
}

void Row0Generator::MonthNameElement::Render(Text& text, const Values& current, const Values& last,
                                             bool force) const {
  const int month = current.time.Month();
  if (!force && month == last.time.Month()) return;
  Put(text, month >= 1 && month <= 12 ? (*names_)[static_cast<std::size_t>(month - 1)] : "",
      width_);
}

void Row0Generator::WeekdayNameElement::Render(Text& text, const Values& current,
                                               const Values& last, bool force) const {
  const int weekday = current.time.Weekday();
  if (!force && weekday == last.time.Weekday()) return;
  Put(text, (*names_)[static_cast<std::size_t>(weekday)], width_);
}

// ---------------------------------------------------------------------------------------
// Generator

Row0Generator::Row0Generator() : language_(&kLanguages[0]) {
  text_.fill(' ');
  for (auto& c : published_) c.store(' ', std::memory_order_relaxed);
  const std::lock_guard lock(mutex_);
  CompileLocked(kDefaultFormat);
}

Row0Generator::~Row0Generator() = default;

bool Row0Generator::SetFormat(std::string_view format, int* width) {
  const std::lock_guard lock(mutex_);
  const bool compiled = CompileLocked(format);
  if (width != nullptr) *width = last_width_;
  return compiled;
}

bool Row0Generator::SetLanguage(std::string_view name) {
  for (const Language& language : kLanguages) {
    if (!EqualsIgnoringCase(language.name, name)) continue;
    const std::lock_guard lock(mutex_);
    language_ = &language;
    const std::string format = format_;
    CompileLocked(format);
    return true;
  }
  return false;
}

std::string_view Row0Generator::LanguageName() const {
  const std::lock_guard lock(mutex_);
  return language_->name;
}

std::string Row0Generator::Format() const {
  const std::lock_guard lock(mutex_);
  return format_;
}

bool Row0Generator::CompileLocked(std::string_view format) {
  elements_.clear();
  text_.fill(' ');
  int column = 0;
  const auto literal = [&](char c) {
    if (column < kTextSize) text_[static_cast<std::size_t>(column)] = c;
    ++column;
  };
  const std::size_t n = format.size();
  // Number of times c repeats from position i on.
  const auto run = [&](std::size_t i, char c) {
    std::size_t k = 0;
    while (i + k < n && format[i + k] == c) ++k;
    return k;
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = format[i];
    if (c == '%') {
      if (i + 1 >= n) break;  // a trailing "%" names nothing
      const char kind = format[i + 1];
      i += 2;
      switch (kind) {
        case 'p':
          if (run(i, 'p') >= 2) i += 2;
          elements_.push_back(std::make_unique<PageNumElement>(column));
          column += 3;
          break;
        case 'd':
        case 'g':
        case 'h':
        case 'm':
        case 's': {
          const DateTime::Field field = kind == 'd'   ? DateTime::Field::kDay
                                        : kind == 'g' ? DateTime::Field::kMonth
                                        : kind == 'h' ? DateTime::Field::kHour
                                        : kind == 'm' ? DateTime::Field::kMinute
                                                      : DateTime::Field::kSecond;
          char fill = ' ';
          if (i < n && format[i] == kind) {
            fill = '0';
            ++i;
          }
          elements_.push_back(std::make_unique<TimeDateElement>(column, field, fill));
          column += 2;
          break;
        }
        case 'y': {
          const std::size_t more = run(i, 'y');  // after the first "y"
          int width = 2;
          if (more >= 3) {
            width = 4;
            i += 3;
          } else if (more >= 1) {
            i += 1;
          }
          elements_.push_back(std::make_unique<YearElement>(column, width));
          column += width;
          break;
        }
        case 'n':
        case 'w': {
          const std::size_t more = run(i, kind);
          i += more;
          const int width = static_cast<int>(std::min<std::size_t>(more + 1, 64));
          if (kind == 'n') {
            elements_.push_back(
                std::make_unique<MonthNameElement>(column, width, language_->months));
          } else {
            elements_.push_back(
                std::make_unique<WeekdayNameElement>(column, width, language_->weekdays));
          }
          column += width;
          break;
        }
        default:
          break;  // "%" and an unknown letter produce nothing
      }
      continue;
    }
    if (c == '/') {
      if (i + 1 >= n) break;  // a trailing "/" is ignored
      const char next = format[i + 1];
      if (next == '/') {
        literal('/');
        i += 2;
      } else if (const int colour = ColourCode(next); colour != 0) {
        literal(static_cast<char>(colour));
        i += 2;
      } else {
        literal('/');  // the next character is read normally
        i += 1;
      }
      continue;
    }
    literal(c);
    ++i;
  }

  last_width_ = column;
  if (column > kTextSize) {
    elements_.clear();
    format_.clear();
    text_.fill(' ');
    force_ = true;
    return false;
  }
  format_.assign(format);
  force_ = true;
  return true;
}

void Row0Generator::Render(const DateTime& time, std::uint32_t page_number,
                           std::span<std::uint8_t, kHeaderTextSize> out) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) {
    const Values current{time, page_number};
    for (const auto& element : elements_) element->Render(text_, current, last_, force_);
    last_ = current;
    force_ = false;
    for (std::size_t i = 0; i < kHeaderTextSize; ++i) {
      published_[i].store(text_[i], std::memory_order_relaxed);
    }
  }
  // A compile is running: the previous text, as it stood.
  for (std::size_t i = 0; i < kHeaderTextSize; ++i) {
    out[i] = static_cast<std::uint8_t>(published_[i].load(std::memory_order_relaxed));
  }
}

Row0Generator::Text Row0Generator::Render(const DateTime& time, std::uint32_t page_number) {
  std::array<std::uint8_t, kHeaderTextSize> bytes{};
  Render(time, page_number, bytes);
  Text text{};
  std::copy(bytes.begin(), bytes.end(), text.begin());
  return text;
}

}  // namespace pagora
