// Transaction: the page commands of one editorial connection, carried out together.
// The connection adds one element per command (one in single-command mode, up to
// kMaxElements between BeginTransaction and CommitTransaction); Commit applies them in
// order to the carousel's working table under the carousel lock and the interrupt
// queue lock, both tried once without waiting. The transmission then sees all of them,
// published at once, or, after a failure, none: the carousel and the interrupt queue
// are left as they were before the commit.
//
// Threads: the main thread only. The carousel and the queue are shared with the
// transmission thread through their own publication protocols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "access/transaction_element.h"

namespace pagora {

class InterruptQueue;
class TTXCarrousel;
class TTXTransmitPage;
struct UserRecord;

class Transaction {
 public:
  // The most elements one transaction holds; TryAdd refuses one more.
  static constexpr std::size_t kMaxElements = 10000;
  // The reply code of a command refused because its transaction was full.
  static constexpr int kTooManyElementsReply = 14;

  Transaction(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue);
  // Deletes the elements (Discard).
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Appends the element and checks it at once against the rights of `user` (nullptr:
  // nobody logged on); the element's result tells whether it passed. When the
  // transaction already holds kMaxElements, the whole transaction is discarded and
  // the element deleted: nullptr, and the connection replies kTooManyElementsReply.
  TransactionElement* TryAdd(std::unique_ptr<TransactionElement> element, const UserRecord* user);
  // As TryAdd for a caller that holds at most a few elements (single-command mode,
  // tests). It keeps the bound too: a full transaction is discarded and the element
  // starts a new one, so nothing of the full one is committed.
  TransactionElement& Add(std::unique_ptr<TransactionElement> element, const UserRecord* user);
  bool Full() const { return elements_.size() >= kMaxElements; }
  // Deletes all elements, newest first; write elements give back the interrupt-queue
  // places they still hold.
  void Discard();
  // Applies all elements: 0, 1000 (carousel in use), 1001 (interrupt queue in use) or
  // the result of the first element that fails. Elements whose own result is not 0 are
  // not carried out: their result is the commit's.
  int Commit();

  std::size_t Count() const { return elements_.size(); }
  bool Empty() const { return elements_.empty(); }
  TransactionElement& Element(std::size_t index) { return *elements_[index]; }
  const TransactionElement& Element(std::size_t index) const { return *elements_[index]; }
  // Pages carried by all write elements of this transaction (whether they are added
  // yet or not): one per page write, the set's pages per page-set write.
  std::size_t WrittenPageCount() const { return written_page_count_; }

  TTXCarrousel& Carrousel() const { return carrousel_; }
  InterruptQueue& Queue() const { return interrupt_queue_; }

 private:
  friend class WritePageTransaction;
  friend class WritePageSetTransaction;

  void AddWrittenPages(std::size_t count) { written_page_count_ += count; }
  void RemoveWrittenPages(std::size_t count);
  // During Commit: pushes the page into the interrupt queue on one of the caller's
  // reserved `places`; false (nothing pushed) when it holds none or the push fails.
  bool PushInterruptPage(const TTXTransmitPage& page, std::uint32_t& places);
  // After a failed commit has dropped the pushed pages: reserves their places again and
  // returns them to the elements that used them, so the queue's reservation count is
  // what it was before the commit.
  void RestorePushedPlaces();

  TTXCarrousel& carrousel_;
  InterruptQueue& interrupt_queue_;
  std::vector<std::unique_ptr<TransactionElement>> elements_;
  std::size_t written_page_count_ = 0;
  // The element counters whose places the current commit has pushed, one per page.
  std::vector<std::uint32_t*> pushed_places_;
};

}  // namespace pagora
