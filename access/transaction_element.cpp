#include "access/transaction_element.h"

#include <array>
#include <charconv>
#include <string_view>

#include "access/transaction.h"
#include "access/user_record.h"
#include "base/log_message.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {

namespace {

constexpr int kIllegalPageNumber = TTXCarrousel::kIllegalPageNumber;
constexpr int kQueueFull = InterruptQueue::kQueueFull;
constexpr int kNotLoggedOn = static_cast<int>(msg::kNotLoggedOn);
constexpr int kUnauthorised = static_cast<int>(msg::kUnauthorisedAccess);

// Message 11: the delivered timing of a page was dropped because the user may not set it.
void ReportTimingRemoved(std::uint32_t page_number, const UserRecord& user) {
  std::array<char, 16> hex{};
  const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), page_number, 16).ptr;
  LogMessage(msg::kUnauthorisedTiming, EventType::kWarning, msg::kCategoryPageUpdates)
      .AddArgument(std::string_view(hex.data(), static_cast<std::size_t>(end - hex.data())))
      .AddArgument(user.name);
}

// Drops a page's own subpage times; true when one of them was set.
bool RemovePageTiming(TTXTransmitPage& page) {
  const bool had_timing =
      page.MinSubpageTime() != kTimingNotSpecified || page.MaxSubpageTime() != kTimingNotSpecified;
  page.SetMinSubpageTime(kTimingNotSpecified);
  page.SetMaxSubpageTime(kTimingNotSpecified);
  return had_timing;
}

// Whether a write of `pages` more pages than the interrupt queue can ever hold must fail.
bool TooManyForQueue(const Transaction& transaction, WriteFlags flags) {
  return flags.ToInterruptQueue() &&
         transaction.WrittenPageCount() > transaction.Queue().Capacity();
}

// Odd parity on every row unless the rows are to stay exactly as delivered.
void PrepareParity(TTXPacketPage& page) {
  if (page.Parity() != ParityState::kAsDelivered) page.AddOddParity();
}

}  // namespace

// --- TransactionElement ------------------------------------------------------------------

TransactionElement::~TransactionElement() = default;

bool TransactionElement::TakeReadResult(MultiTTXTransmitPage& /*out*/) const {
  return false;
}

int TransactionElement::CheckPageAndRight(std::uint32_t page_number, const UserRecord* user,
                                          Sequence UserRecord::*right) {
  if (!TTXCarrousel::IsValidPageNumber(page_number)) return kIllegalPageNumber;
  if (user == nullptr) return kNotLoggedOn;
  if (!(user->*right).Contains(page_number)) return kUnauthorised;
  return 0;
}

// --- WriteTransactionElement --------------------------------------------------------------

WriteTransactionElement::WriteTransactionElement(Transaction& transaction,
                                                 std::uint32_t page_number, WriteFlags flags,
                                                 std::uint32_t page_count)
    : transaction_(transaction),
      page_number_(page_number),
      flags_(flags),
      page_count_(page_count) {}

WriteTransactionElement::~WriteTransactionElement() {
  transaction_.Queue().ReleaseReservation(reserved_);
}

void WriteTransactionElement::CheckRights(const UserRecord* user) {
  result_ = CheckPageAndRight(page_number_, user, &UserRecord::can_write_pages);
  if (result_ == 0 && TooManyForQueue(transaction_, flags_)) result_ = kQueueFull;
  if (result_ != 0) return;
  if (!user->can_set_page_timing_for.Contains(page_number_) && RemoveTiming()) {
    ReportTimingRemoved(page_number_, *user);
  }
}

bool WriteTransactionElement::IsReady() {
  if (result_ != 0 || !flags_.ToInterruptQueue() || places_granted_) return true;
  // An empty set pushes nothing (and fails at the carousel with 4 if it goes there).
  if (page_count_ == 0 || transaction_.Queue().Reserve(page_count_)) {
    reserved_ = page_count_;
    places_granted_ = true;
    return true;
  }
  if (flags_.RejectIfQueueFull()) {
    result_ = kQueueFull;
    return true;
  }
  return false;  // asked again at the connection's next poll
}

// --- WritePageTransaction -----------------------------------------------------------------

WritePageTransaction::WritePageTransaction(Transaction& transaction, const TTXTransmitPage& page,
                                           std::uint32_t page_number, std::uint32_t subpage_index,
                                           WriteFlags flags)
    : WriteTransactionElement(transaction, page_number, flags, 1),
      page_(page),
      subpage_index_(subpage_index) {
  transaction_.AddWrittenPages(1);
}

WritePageTransaction::~WritePageTransaction() {
  transaction_.RemoveWrittenPages(1);
}

bool WritePageTransaction::RemoveTiming() {
  return RemovePageTiming(page_);
}

int WritePageTransaction::Apply() {
  TTXCarrousel& carrousel = transaction_.Carrousel();
  // Changes go to a copy: the element stays as delivered should the commit fail.
  TTXTransmitPage page(page_);
  PrepareParity(page);
  page.SetPageNumber(page_number_);
  page.ConvertRelativeMagazines();

  if (flags_.ToInterruptQueue()) {
    TTXTransmitPage copy(page);
    if (flags_.Renumber()) {
      // A page that is (or becomes) the only one of its set goes on air with subcode 0.
      const bool single = flags_.ToCarrousel() && carrousel.SubpageCount(page_number_) <= 1;
      copy.SetSubcode(single ? 0 : static_cast<std::uint16_t>(subpage_index_ + 1));
    }
    if (!transaction_.PushInterruptPage(copy, reserved_)) return kQueueFull;
  }

  if (flags_.ToCarrousel()) {
    int result = carrousel.WriteSubpage(page, page_number_, subpage_index_, flags_.Renumber());
    if (result != 0) return result;
    if (flags_.RowAdaptive()) {
      result = carrousel.PrepareRowAdaptiveTransmission(page_number_);
      if (result != 0) return result;
    }
  }
  return 0;
}

// --- WritePageSetTransaction --------------------------------------------------------------

WritePageSetTransaction::WritePageSetTransaction(Transaction& transaction,
                                                 const MultiTTXTransmitPage& set,
                                                 std::uint32_t page_number, WriteFlags flags)
    : WriteTransactionElement(transaction, page_number, flags,
                              static_cast<std::uint32_t>(set.Count())),
      set_(set) {
  transaction_.AddWrittenPages(set_.Count());
}

WritePageSetTransaction::~WritePageSetTransaction() {
  transaction_.RemoveWrittenPages(set_.Count());
}

bool WritePageSetTransaction::RemoveTiming() {
  bool removed = set_.MinTransmitTime() != kTimingNotSpecified ||
                 set_.MaxTransmitTime() != kTimingNotSpecified ||
                 set_.DefaultMinSubpageTime() != kTimingNotSpecified ||
                 set_.DefaultMaxSubpageTime() != kTimingNotSpecified;
  set_.SetMinTransmitTime(kTimingNotSpecified);
  set_.SetMaxTransmitTime(kTimingNotSpecified);
  set_.SetDefaultMinSubpageTime(kTimingNotSpecified);
  set_.SetDefaultMaxSubpageTime(kTimingNotSpecified);
  for (std::size_t i = 0; i < set_.Count(); ++i) {
    if (RemovePageTiming(set_.Subpage(i))) removed = true;
  }
  return removed;
}

int WritePageSetTransaction::Apply() {
  TTXCarrousel& carrousel = transaction_.Carrousel();
  MultiTTXTransmitPage set(set_);
  for (std::size_t i = 0; i < set.Count(); ++i) PrepareParity(set.Subpage(i));
  set.SetPageNumber(page_number_);
  if (flags_.Renumber()) set.NumberSubpages();
  for (std::size_t i = 0; i < set.Count(); ++i) set.Subpage(i).ConvertRelativeMagazines();

  if (flags_.ToInterruptQueue()) {
    for (std::size_t i = 0; i < set.Count(); ++i) {
      if (!transaction_.PushInterruptPage(set.Subpage(i), reserved_)) return kQueueFull;
    }
  }

  if (flags_.ToCarrousel()) {
    int result = carrousel.WritePageSet(set, page_number_);
    if (result != 0) return result;
    if (flags_.RowAdaptive()) {
      result = carrousel.PrepareRowAdaptiveTransmission(page_number_);
      if (result != 0) return result;
    }
  }
  return 0;
}

// --- Reads ---------------------------------------------------------------------------------

ReadPageTransaction::ReadPageTransaction(const TTXCarrousel& carrousel, std::uint32_t page_number,
                                         std::uint32_t subpage_index)
    : carrousel_(carrousel), page_number_(page_number), subpage_index_(subpage_index) {}

void ReadPageTransaction::CheckRights(const UserRecord* user) {
  result_ = CheckPageAndRight(page_number_, user, &UserRecord::can_read_pages);
}

int ReadPageTransaction::Apply() {
  result_set_.Clear();
  // The carousel turns the links back to absolute magazines, as they were delivered.
  TTXTransmitPage page;
  const int result = carrousel_.ReadSubpage(page_number_, subpage_index_, page);
  if (result != 0) return result;
  result_set_.AppendWithAttributes(page);
  return 0;
}

bool ReadPageTransaction::TakeReadResult(MultiTTXTransmitPage& out) const {
  if (result_set_.Empty()) return false;
  out.Clear();
  out.CopyWithTiming(result_set_);
  return true;
}

ReadPageSetTransaction::ReadPageSetTransaction(const TTXCarrousel& carrousel,
                                               std::uint32_t page_number)
    : carrousel_(carrousel), page_number_(page_number) {}

void ReadPageSetTransaction::CheckRights(const UserRecord* user) {
  result_ = CheckPageAndRight(page_number_, user, &UserRecord::can_read_pages);
}

int ReadPageSetTransaction::Apply() {
  result_set_.Clear();
  return carrousel_.ReadPageSet(page_number_, result_set_);
}

bool ReadPageSetTransaction::TakeReadResult(MultiTTXTransmitPage& out) const {
  if (result_set_.Empty()) return false;
  out.Clear();
  out.CopyWithTiming(result_set_);
  return true;
}

// --- Deletes -------------------------------------------------------------------------------

DeletePageTransaction::DeletePageTransaction(TTXCarrousel& carrousel, std::uint32_t page_number,
                                             std::uint32_t subpage_index, bool renumber)
    : carrousel_(carrousel),
      page_number_(page_number),
      subpage_index_(subpage_index),
      renumber_(renumber) {}

void DeletePageTransaction::CheckRights(const UserRecord* user) {
  result_ = CheckPageAndRight(page_number_, user, &UserRecord::can_delete_pages);
}

int DeletePageTransaction::Apply() {
  return carrousel_.DeleteSubpage(page_number_, subpage_index_, renumber_);
}

DeletePageSetTransaction::DeletePageSetTransaction(TTXCarrousel& carrousel,
                                                   std::uint32_t page_number)
    : carrousel_(carrousel), page_number_(page_number) {}

void DeletePageSetTransaction::CheckRights(const UserRecord* user) {
  result_ = CheckPageAndRight(page_number_, user, &UserRecord::can_delete_pages);
}

int DeletePageSetTransaction::Apply() {
  return carrousel_.DeletePage(page_number_);
}

}  // namespace pagora
