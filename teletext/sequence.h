// A set of numbers written as an ordered list of inclusive intervals: the VBI line sets
// ("7-22,320-335", decimal) and the page ranges of user rights ("100-8FE", hexadecimal).
// A value type with no shared state; any thread may use its own instances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

class Sequence {
 public:
  struct Interval {
    std::uint32_t first = 0;
    std::uint32_t last = 0;  // inclusive
    bool operator==(const Interval&) const = default;
  };

  Sequence() = default;
  Sequence(std::initializer_list<Interval> intervals) : intervals_(intervals) {}

  // Reads "a-b,c,d-e" in the given radix (10 or 16). Blanks are removed first. Reading
  // stops at the first item that is not a number and at the first character after an
  // item that is not ","; the items read so far form the set.
  static Sequence Parse(std::string_view text, int radix = 10);
  // Items separated by ","; an interval of one number is written as that number alone.
  // Hexadecimal digits are upper case.
  std::string Print(int radix = 10) const;

  // Every interval has first <= last.
  bool WellFormed() const;
  // Two of its intervals share a number (touching intervals do not overlap).
  bool OverlapsItself() const;
  // Some number lies in both sets.
  bool Overlaps(const Sequence& other) const;
  bool Contains(std::uint32_t value) const;
  // How many numbers the intervals cover (a number in two intervals counts twice).
  std::uint64_t Count() const;
  // Appends the other set's intervals as they stand (no normalising).
  void Append(const Sequence& other);
  void Append(Interval interval) { intervals_.push_back(interval); }
  // The union as a sorted list of disjoint, non-touching intervals. An interval written
  // backwards (first > last) is taken as the numbers between its two ends.
  Sequence Normalised() const;

  const std::vector<Interval>& Intervals() const { return intervals_; }
  bool Empty() const { return intervals_.empty(); }
  std::size_t Size() const { return intervals_.size(); }
  void Clear() { intervals_.clear(); }
  std::vector<Interval>::const_iterator begin() const { return intervals_.begin(); }
  std::vector<Interval>::const_iterator end() const { return intervals_.end(); }

  bool operator==(const Sequence&) const = default;

 private:
  std::vector<Interval> intervals_;
};

}  // namespace pagora
