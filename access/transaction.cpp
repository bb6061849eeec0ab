#include "access/transaction.h"

#include <algorithm>
#include <utility>

#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

Transaction::Transaction(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue)
    : carrousel_(carrousel), interrupt_queue_(interrupt_queue) {}

Transaction::~Transaction() {
  Discard();
}

TransactionElement* Transaction::TryAdd(std::unique_ptr<TransactionElement> element,
                                        const UserRecord* user) {
  if (Full()) {
    // The element goes first: a write element gives its reservation back to the
    // queue, and its pages leave the count, before the others are discarded.
    element.reset();
    Discard();
    return nullptr;
  }
  return &Add(std::move(element), user);
}

TransactionElement& Transaction::Add(std::unique_ptr<TransactionElement> element,
                                     const UserRecord* user) {
  if (Full()) Discard();
  elements_.push_back(std::move(element));
  TransactionElement& added = *elements_.back();
  added.CheckRights(user);
  return added;
}

void Transaction::Discard() {
  // Reverse order of creation.
  while (!elements_.empty()) elements_.pop_back();
}

void Transaction::RemoveWrittenPages(std::size_t count) {
  written_page_count_ -= std::min(count, written_page_count_);
}

bool Transaction::PushInterruptPage(const TTXTransmitPage& page, std::uint32_t& places) {
  // The queue counts reservations only in total: an element without a place of its own
  // must not take one that another element reserved.
  if (places == 0) return false;
  if (!interrupt_queue_.Push(page)) return false;
  --places;
  pushed_places_.push_back(&places);
  return true;
}

void Transaction::RestorePushedPlaces() {
  if (pushed_places_.empty()) return;
  // The dropped pages freed exactly the room their places had, so the reservation is
  // granted again unless a refusal since lowered the queue's limit; the elements then
  // keep fewer places (they are discarded after a failed commit in any case).
  if (interrupt_queue_.Reserve(static_cast<std::uint32_t>(pushed_places_.size()))) {
    for (std::uint32_t* places : pushed_places_) ++*places;
  }
  pushed_places_.clear();
}

int Transaction::Commit() {
  if (!carrousel_.Lock()) return TTXCarrousel::kCarrouselInUse;
  if (!interrupt_queue_.Begin()) {
    carrousel_.Abort();
    return InterruptQueue::kQueueInUse;
  }
  pushed_places_.clear();
  for (const auto& element : elements_) {
    int result = element->ElementResult();
    if (result == 0) result = element->Apply();
    if (result != 0) {
      // Nothing of this transaction reaches the transmission.
      carrousel_.Abort();
      interrupt_queue_.Abort();
      RestorePushedPlaces();
      return result;
    }
  }
  pushed_places_.clear();
  interrupt_queue_.Commit();
  carrousel_.Commit();
  return 0;
}

}  // namespace pagora
