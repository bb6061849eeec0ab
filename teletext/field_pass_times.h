// FieldPassTimes: how long the field passes took, as a histogram of fixed buckets.
// Record runs on the generator thread at the end of every field pass: a few relaxed
// atomic additions, no allocation, no lock. Any thread may read a Snapshot; its
// figures may be a pass apart from one another, never torn.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pagora {

class FieldPassTimes {
 public:
  // Upper bounds of the buckets in microseconds; a last bucket takes the rest. A field
  // lasts 20000 us (625 lines) or 16683 us (525 lines).
  static constexpr std::array<std::uint64_t, 10> kBounds = {50,   100,  250,   500,   1000,
                                                            2500, 5000, 10000, 20000, 40000};
  static constexpr std::size_t kBuckets = kBounds.size() + 1;

  struct Snapshot {
    std::array<std::uint64_t, kBuckets> counts{};  // per bucket, not cumulative
    std::uint64_t count = 0;
    std::uint64_t sum_us = 0;
  };

  void Record(std::uint64_t microseconds) {
    std::size_t bucket = 0;
    while (bucket < kBounds.size() && microseconds > kBounds[bucket]) ++bucket;
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_us_.fetch_add(microseconds, std::memory_order_relaxed);
  }

  Snapshot Read() const {
    Snapshot s;
    for (std::size_t i = 0; i < kBuckets; ++i) {
      s.counts[i] = counts_[i].load(std::memory_order_relaxed);
      s.count += s.counts[i];
    }
    s.sum_us = sum_us_.load(std::memory_order_relaxed);
    return s;
  }

 private:
  std::array<std::atomic<std::uint64_t>, kBuckets> counts_{};
  std::atomic<std::uint64_t> sum_us_{0};
};

}  // namespace pagora
