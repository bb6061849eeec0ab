// Page shares the generator thread lets go of, handed to the main thread to drop. When
// the transmission replaces its page in progress, that page may hold the last share of
// its block (an interrupted page, or a page rewritten while it was on air): dropping it
// there would free memory on the field pass, and free() may wait on the allocator. The
// transmission retires the share here instead, and the main loop drops the retired
// shares with ReleasePending(), where a free costs nothing.
//
// Threads: Retire() on the generator thread only (it never allocates, frees or waits);
// ReleasePending() on the main thread only. A single-producer, single-consumer ring.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "teletext/ttx_packet_page.h"

namespace pagora {

class PageReleaseQueue {
 public:
  // At most one page is replaced per field: 256 slots hold five seconds of fields for a
  // main loop that falls behind.
  static constexpr std::size_t kSlots = 256;

  PageReleaseQueue() = default;
  PageReleaseQueue(const PageReleaseQueue&) = delete;
  PageReleaseQueue& operator=(const PageReleaseQueue&) = delete;

  // Generator thread: keeps a share of the page's block until the next ReleasePending(),
  // so that the caller may drop its own handle without freeing anything. False when the
  // ring is full (the caller's drop may then free).
  bool Retire(const TTXPacketPage& page) noexcept;
  // Main thread: drops the shares retired since the last call, freeing the blocks no one
  // else holds. Returns how many shares were dropped.
  std::size_t ReleasePending();
  // Shares retired and not yet dropped (any thread; a snapshot).
  std::size_t Pending() const;

 private:
  std::array<TTXPacketPage, kSlots> slots_;
  std::atomic<std::uint32_t> write_{0};  // advanced by the generator thread
  std::atomic<std::uint32_t> read_{0};   // advanced by the main thread
};

}  // namespace pagora
