#include "teletext/sequence.h"

#include <algorithm>
#include <limits>

namespace pagora {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads one unsigned 32-bit number at pos; false when there is no digit or it overflows.
bool ReadNumber(const std::string& text, std::size_t& pos, int radix, std::uint32_t& value) {
  const std::uint64_t base = static_cast<std::uint64_t>(radix);
  std::uint64_t v = 0;
  std::size_t p = pos;
  while (p < text.size() && DigitValue(text[p]) < radix) {
    v = v * base + static_cast<std::uint64_t>(DigitValue(text[p]));
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    ++p;
  }
  if (p == pos) return false;
  pos = p;
  value = static_cast<std::uint32_t>(v);
  return true;
}

void PrintNumber(std::string& out, std::uint32_t value, int radix) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[16];
  std::size_t n = 0;
  const std::uint32_t base = static_cast<std::uint32_t>(radix);
  do {
    buffer[n++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  while (n > 0) out.push_back(buffer[--n]);
}

bool Intersect(const Sequence::Interval& a, const Sequence::Interval& b) {
  return a.first <= b.last && b.first <= a.last;
}

}  // namespace

Sequence Sequence::Parse(std::string_view text, int radix) {
  if (radix != 10 && radix != 16) return {};
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t') compact.push_back(c);
  }
  Sequence result;
  std::size_t pos = 0;
  while (pos < compact.size()) {
    Interval item;
    std::size_t p = pos;
    if (!ReadNumber(compact, p, radix, item.first)) break;
    item.last = item.first;
    if (p < compact.size() && compact[p] == '-') {
      ++p;
      if (!ReadNumber(compact, p, radix, item.last)) break;
    }
    result.intervals_.push_back(item);
    if (p >= compact.size() || compact[p] != ',') break;
    pos = p + 1;
  }
  return result;
}

std::string Sequence::Print(int radix) const {
  if (radix != 10 && radix != 16) radix = 10;
  std::string out;
  for (const Interval& i : intervals_) {
    if (!out.empty()) out.push_back(',');
    PrintNumber(out, i.first, radix);
    if (i.last != i.first) {
      out.push_back('-');
      PrintNumber(out, i.last, radix);
    }
  }
  return out;
}

bool Sequence::WellFormed() const {
  return std::all_of(intervals_.begin(), intervals_.end(),
                     [](const Interval& i) { return i.first <= i.last; });
}

bool Sequence::OverlapsItself() const {
  for (std::size_t a = 0; a < intervals_.size(); ++a) {
    for (std::size_t b = a + 1; b < intervals_.size(); ++b) {
      if (Intersect(intervals_[a], intervals_[b])) return true;
    }
  }
  return false;
}

bool Sequence::Overlaps(const Sequence& other) const {
  for (const Interval& a : intervals_) {
    for (const Interval& b : other.intervals_) {
      if (Intersect(a, b)) return true;
    }
  }
  return false;
}

bool Sequence::Contains(std::uint32_t value) const {
  return std::any_of(intervals_.begin(), intervals_.end(),
                     [value](const Interval& i) { return i.first <= value && value <= i.last; });
}

std::uint64_t Sequence::Count() const {
  std::uint64_t n = 0;
  for (const Interval& i : intervals_) {
    if (i.first <= i.last) n += std::uint64_t{i.last} - i.first + 1;
  }
  return n;
}

void Sequence::Append(const Sequence& other) {
  intervals_.insert(intervals_.end(), other.intervals_.begin(), other.intervals_.end());
}

Sequence Sequence::Normalised() const {
  std::vector<Interval> sorted;
  sorted.reserve(intervals_.size());
  for (const Interval& i : intervals_) {
    sorted.push_back(i.first <= i.last ? i : Interval{i.last, i.first});
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Interval& a, const Interval& b) { return a.first < b.first; });
  Sequence result;
  for (const Interval& i : sorted) {
    if (!result.intervals_.empty()) {
      Interval& back = result.intervals_.back();
      // Merge when overlapping or touching; back.last + 1 computed in 64 bits.
      if (std::uint64_t{i.first} <= std::uint64_t{back.last} + 1) {
        back.last = std::max(back.last, i.last);
        continue;
      }
    }
    result.intervals_.push_back(i);
  }
  return result;
}

}  // namespace pagora
