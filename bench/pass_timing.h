// Timing the generator thread's field pass in a benchmark: a device between the card
// object and the virtual card that notes, per field, the time from the answer of the
// status read to the field write, and the percentiles of what it noted.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inserter/driver_requests.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/device_control.h"

namespace pagora::bench {

inline std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Times the generator pass: from the answer of the status read to the field write.
class TimedDevice final : public DeviceControl {
 public:
  explicit TimedDevice(VirtualInserterCard& card) : card_(card) { passes_.reserve(1 << 20); }
  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override {
    if (code == driver::kWriteField && status_at_ != 0 && passes_.size() < passes_.capacity()) {
      passes_.push_back(NowNs() - status_at_);
    }
    const bool ok = card_.Control(code, input, output, bytes_returned);
    if (code == driver::kReadStatus) status_at_ = NowNs();
    return ok;
  }
  std::vector<std::int64_t>& passes() { return passes_; }

 private:
  VirtualInserterCard& card_;
  std::int64_t status_at_ = 0;
  std::vector<std::int64_t> passes_;  // written by the generator thread only
};

// The value below which the share p of the values lie (0 without values).
inline double Percentile(std::vector<std::int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]);
}

}  // namespace pagora::bench
