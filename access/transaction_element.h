// The page commands of an editorial client as elements of a Transaction: writes of a
// page or a page set, reads and deletes. Each element checks the page number and the
// user's rights when it is added, may wait for room in the interrupt queue (IsReady),
// and is carried out on the carousel's working table when its transaction commits.
// Results are the ids of the event messages that describe a failure, 0 for success.
//
// Threads: the main thread only (created, checked, applied and deleted there).
#pragma once

#include <cstddef>
#include <cstdint>

#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/sequence.h"
#include "teletext/ttx_transmit_page.h"
#include "ttxnet/ttx_write_flags.h"

namespace pagora {

class TTXCarrousel;
class Transaction;
struct UserRecord;

class TransactionElement {
 public:
  TransactionElement() = default;
  virtual ~TransactionElement();
  TransactionElement(const TransactionElement&) = delete;
  TransactionElement& operator=(const TransactionElement&) = delete;

  // Checks the page number, then that a user is logged on (nullptr: nobody), then the
  // user's right for this command; sets the result (1, 8, 7, 5 or 0).
  virtual void CheckRights(const UserRecord* user) = 0;
  // True when the element may be committed.
  virtual bool IsReady() { return true; }
  virtual int ElementResult() const { return result_; }
  // Carries the element out on the carousel (lock held by the transaction); 0 or the id
  // of the message that describes the failure.
  virtual int Apply() = 0;
  // Copies a read result into `out`; false when there is nothing to deliver.
  virtual bool TakeReadResult(MultiTTXTransmitPage& out) const;

 protected:
  // The steps every element starts with: invalid page number 1, no user 8, page not in
  // the user's `right` 7, else 0.
  static int CheckPageAndRight(std::uint32_t page_number, const UserRecord* user,
                               Sequence UserRecord::*right);

  int result_ = 0;
};

// What the two writes share: the checks of rights and of the interrupt queue's size,
// the removal of timing the user may not set, and the places a write to the interrupt
// queue reserves there (one per page) before the commit.
class WriteTransactionElement : public TransactionElement {
 public:
  // Gives back the places still reserved in the interrupt queue.
  ~WriteTransactionElement() override;

  void CheckRights(const UserRecord* user) final;
  bool IsReady() final;

  std::uint32_t ReservedPlaces() const { return reserved_; }

 protected:
  WriteTransactionElement(Transaction& transaction, std::uint32_t page_number, WriteFlags flags,
                          std::uint32_t page_count);

  // Drops the delivered timing; true when any of it was set.
  virtual bool RemoveTiming() = 0;

  Transaction& transaction_;
  std::uint32_t page_number_;
  WriteFlags flags_;
  std::uint32_t reserved_ = 0;  // the pushes of a commit use them up

 private:
  std::uint32_t page_count_;
  bool places_granted_ = false;
};

// Writes one page at a subpage index of a page number.
class WritePageTransaction final : public WriteTransactionElement {
 public:
  // Keeps a copy of the page with its four attributes; adds one page to the
  // transaction's written page count.
  WritePageTransaction(Transaction& transaction, const TTXTransmitPage& page,
                       std::uint32_t page_number, std::uint32_t subpage_index, WriteFlags flags);
  // Takes the page off the transaction's written page count.
  ~WritePageTransaction() override;

  int Apply() override;

  const TTXTransmitPage& Page() const { return page_; }

 private:
  bool RemoveTiming() override;

  TTXTransmitPage page_;
  std::uint32_t subpage_index_;
};

// Replaces the page set at a page number.
class WritePageSetTransaction final : public WriteTransactionElement {
 public:
  // Keeps a copy of the set with its timing; adds its pages to the transaction's written
  // page count.
  WritePageSetTransaction(Transaction& transaction, const MultiTTXTransmitPage& set,
                          std::uint32_t page_number, WriteFlags flags);
  // Takes the set's pages off the transaction's written page count.
  ~WritePageSetTransaction() override;

  int Apply() override;

  const MultiTTXTransmitPage& Set() const { return set_; }

 private:
  // The set's own four timing values and the subpage times of each of its pages.
  bool RemoveTiming() override;

  MultiTTXTransmitPage set_;
};

// Reads one subpage from the working table: it sees the writes of the same
// transaction applied before it.
class ReadPageTransaction final : public TransactionElement {
 public:
  ReadPageTransaction(const TTXCarrousel& carrousel, std::uint32_t page_number,
                      std::uint32_t subpage_index);

  void CheckRights(const UserRecord* user) override;
  int Apply() override;
  bool TakeReadResult(MultiTTXTransmitPage& out) const override;

 private:
  const TTXCarrousel& carrousel_;
  std::uint32_t page_number_;
  std::uint32_t subpage_index_;
  MultiTTXTransmitPage result_set_;  // one page with its attributes once applied
};

// Reads a whole page set from the working table.
class ReadPageSetTransaction final : public TransactionElement {
 public:
  ReadPageSetTransaction(const TTXCarrousel& carrousel, std::uint32_t page_number);

  void CheckRights(const UserRecord* user) override;
  int Apply() override;
  bool TakeReadResult(MultiTTXTransmitPage& out) const override;

 private:
  const TTXCarrousel& carrousel_;
  std::uint32_t page_number_;
  MultiTTXTransmitPage result_set_;
};

// Deletes one subpage; the page set goes when it becomes empty.
class DeletePageTransaction final : public TransactionElement {
 public:
  DeletePageTransaction(TTXCarrousel& carrousel, std::uint32_t page_number,
                        std::uint32_t subpage_index, bool renumber);

  void CheckRights(const UserRecord* user) override;
  int Apply() override;

 private:
  TTXCarrousel& carrousel_;
  std::uint32_t page_number_;
  std::uint32_t subpage_index_;
  bool renumber_;
};

// Deletes the whole page set at a page number.
class DeletePageSetTransaction final : public TransactionElement {
 public:
  DeletePageSetTransaction(TTXCarrousel& carrousel, std::uint32_t page_number);

  void CheckRights(const UserRecord* user) override;
  int Apply() override;

 private:
  TTXCarrousel& carrousel_;
  std::uint32_t page_number_;
};

}  // namespace pagora
