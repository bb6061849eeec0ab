// ReplyCounts: the result codes the editorial links answered commands with, counted
// since the process started, for the monitor. Count is called where a connection
// replies (the main thread); Of from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace pagora {

class ReplyCounts {
 public:
  // Result codes 0..kCodes-1 are counted one by one; any other under kCodes.
  static constexpr std::int32_t kCodes = 100;

  static void Count(std::int32_t code) {
    counts_[Index(code)].fetch_add(1, std::memory_order_relaxed);
  }
  // Replies with that code; Of(kCodes): those with codes outside 0..kCodes-1.
  static std::uint64_t Of(std::int32_t code) {
    return counts_[Index(code)].load(std::memory_order_relaxed);
  }

 private:
  static std::size_t Index(std::int32_t code) {
    return static_cast<std::size_t>(code >= 0 && code < kCodes ? code : kCodes);
  }
  static inline std::array<std::atomic<std::uint64_t>, kCodes + 1> counts_{};
};

}  // namespace pagora
