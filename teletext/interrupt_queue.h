// The bounded queue of interrupted pages: writers (transactions on the main thread)
// reserve places, push pages under the queue's try-lock and commit or abort them; the
// transmission thread pops committed pages. Pages pushed by an uncommitted writer are
// never popped.
//
// Threads: everything except Pop() is for the writers' thread; Pop() is for the one
// transmission thread and never allocates, locks or waits. The read index belongs to
// the transmission, the write indexes to the writer; the committed write index is
// published with release and read with acquire, and the read index the other way round,
// so a slot is never read and written at the same time. Resize() replaces the ring: a
// Pop() counts itself in `poppers_` before it loads the ring pointer, and Resize()
// publishes the new ring, then waits until `poppers_` is 0 before it deletes the old one
// (all sequentially consistent, so a Pop() that Resize() does not see loads the new ring).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/semaphore.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

class InterruptQueue {
 public:
  static constexpr std::uint32_t kDefaultSize = 10;
  // Results (event message ids).
  static constexpr int kDone = 0;
  static constexpr int kQueueFull = 5;
  static constexpr int kQueueInUse = 1001;

  explicit InterruptQueue(std::uint32_t size = kDefaultSize);
  ~InterruptQueue();
  InterruptQueue(const InterruptQueue&) = delete;
  InterruptQueue& operator=(const InterruptQueue&) = delete;

  // Number of pages the queue holds when full.
  std::uint32_t Capacity() const;
  // Gives the queue a new capacity (at least 1) and empties it. Takes the queue's lock
  // itself: false, changing nothing, when a writer holds it (callers answer
  // kQueueInUse). Reservations already granted stay counted.
  bool Resize(std::uint32_t size);

  // Reserves n places. A refusal lowers the limit to half the capacity, so after one
  // the queue accepts again only when it has drained to that level.
  bool Reserve(std::uint32_t n);
  // Gives back places that will not be used (never below 0).
  void ReleaseReservation(std::uint32_t n);
  std::uint32_t Reserved() const { return reserved_; }
  // Pages pushed and not yet popped, committed or not.
  std::uint32_t Used() const;

  // Takes the queue's lock without waiting; false when busy (kQueueInUse).
  bool Begin();
  // Copies the page with its attributes, sets C9 in the copy and uses one reserved
  // place. False when the queue is full or nothing is reserved.
  bool Push(const TTXTransmitPage& page);
  // Drops the pages pushed since Begin() and releases the lock.
  void Abort();
  // Makes the pages pushed since Begin() visible to Pop() and releases the lock.
  void Commit();

  // Transmission thread: the oldest committed page with its attributes, or false.
  bool Pop(TTXTransmitPage& out);
  // Transmission thread: the page number (0x100 to 0x8FF) of the page Pop() would give,
  // 0 when none waits.
  std::uint32_t NextPageNumber();

 private:
  struct Ring {
    explicit Ring(std::uint32_t slot_count);
    ~Ring();
    std::vector<TTXTransmitPage> slots;  // capacity + 1
    std::atomic<std::uint32_t> read{0};
    std::atomic<std::uint32_t> committed_write{0};
    std::uint32_t write = 0;
  };

  std::atomic<Ring*> ring_;
  std::atomic<std::uint32_t> poppers_{0};
  std::uint32_t begin_write_ = 0;
  std::uint32_t reserved_ = 0;
  std::uint32_t limit_ = 0;
  Semaphore writer_lock_{1, 1};
};

}  // namespace pagora
