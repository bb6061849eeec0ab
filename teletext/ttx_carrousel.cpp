#include "teletext/ttx_carrousel.h"

#include <algorithm>
#include <thread>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

namespace {

std::uint32_t TickNow() {
  return Clock::Now().TickCount();
}

// The number of subpages of a set as the 32-bit index type the carousel uses.
std::uint32_t CountOf(const MultiTTXPacketPage& set) {
  return static_cast<std::uint32_t>(set.Count());
}

void ConvertLinks(MultiTTXTransmitPage& set) {
  for (std::size_t i = 0; i < set.Count(); ++i) set.Subpage(i).ConvertRelativeMagazines();
}

}  // namespace

// --- PageTable -------------------------------------------------------------------------

TTXCarrousel::PageTable::PageTable() = default;
TTXCarrousel::PageTable::~PageTable() = default;

// --- ReadGuard -------------------------------------------------------------------------

TTXCarrousel::ReadGuard::ReadGuard(const TTXCarrousel& carrousel) noexcept
    : table_(carrousel.current_.load()) {
  // Pin, then check that the pointer did not move meanwhile: a commit that moved it may
  // not have seen the pin and may be changing that table.
  for (;;) {
    table_->readers_.fetch_add(1);
    PageTable* again = carrousel.current_.load();
    if (again == table_) {
      front_ = table_ == &carrousel.front_;
      return;
    }
    table_->readers_.fetch_sub(1, std::memory_order_release);
    table_ = again;
  }
}

TTXCarrousel::ReadGuard::~ReadGuard() {
  table_->readers_.fetch_sub(1, std::memory_order_release);
}

CarrouselPageSet* TTXCarrousel::ReadGuard::Entry(std::uint32_t page_number) const {
  if (page_number < kFirstPage) return nullptr;
  return table_->Entry(IndexOf(page_number));
}

std::uint32_t TTXCarrousel::ReadGuard::NextPageAfter(std::uint32_t page_number) const {
  if (page_number < kFirstPage) {
    // Everything in the table lies after it: the first occupied entry.
    if (table_->Entry(0) != nullptr) return kFirstPage;
    return table_->NextIndex(0) + kFirstPage;
  }
  const std::uint32_t index = IndexOf(page_number);
  if (index >= kTableSize) return kNoPage;
  return table_->NextIndex(index) + kFirstPage;
}

// --- PageIterator ----------------------------------------------------------------------

TTXCarrousel::PageIterator::PageIterator(const TTXCarrousel& carrousel, PageSequenceSpec spec)
    : carrousel_(&carrousel), ranges_(std::move(spec.ranges)) {
  ReadGuard table(carrousel);
  First(table);
}

std::uint32_t TTXCarrousel::PageIterator::FirstPageOf(const ReadGuard& table,
                                                      const PageSequenceSpec::PageNumRange& range) {
  if (table.PageExists(range.first)) return range.first;
  return table.NextPageAfter(range.first);
}

std::uint32_t TTXCarrousel::PageIterator::First(const ReadGuard& table) {
  range_ = 0;
  page_ = 0;
  if (ranges_.empty()) return 0;
  const std::uint32_t page = FirstPageOf(table, ranges_[0]);
  if (page <= ranges_[0].last) {
    page_ = page;
    return page_;
  }
  return FromFollowingRanges(table);
}

std::uint32_t TTXCarrousel::PageIterator::FromFollowingRanges(const ReadGuard& table) {
  for (std::size_t tries = 0; tries < ranges_.size(); ++tries) {
    range_ = (range_ + 1) % ranges_.size();
    const std::uint32_t page = FirstPageOf(table, ranges_[range_]);
    if (page <= ranges_[range_].last) {
      page_ = page;
      return page_;
    }
  }
  page_ = 0;
  return 0;
}

std::uint32_t TTXCarrousel::PageIterator::Next() {
  ReadGuard table(*carrousel_);
  return Next(table);
}

std::uint32_t TTXCarrousel::PageIterator::Next(const ReadGuard& table) {
  if (page_ == 0 || ranges_.empty()) return First(table);
  const std::uint32_t page = table.NextPageAfter(page_);
  if (page <= ranges_[range_].last) {
    page_ = page;
    return page_;
  }
  return FromFollowingRanges(table);
}

std::uint32_t TTXCarrousel::PageIterator::Count() const {
  ReadGuard table(*carrousel_);
  return Count(table);
}

std::uint32_t TTXCarrousel::PageIterator::Count(const ReadGuard& table) const {
  std::uint32_t count = 0;
  for (const auto& range : ranges_) {
    for (std::uint32_t page = FirstPageOf(table, range); page <= range.last;
         page = table.NextPageAfter(page)) {
      ++count;
    }
  }
  return count;
}

// --- TTXCarrousel ----------------------------------------------------------------------

TTXCarrousel::TTXCarrousel() = default;
TTXCarrousel::~TTXCarrousel() = default;

bool TTXCarrousel::IsValidPageNumber(std::uint32_t page_number) {
  return IsValidCarrouselPageNumber(page_number);
}

// A zero wait only tries: a busy lock answers at once.
bool TTXCarrousel::Lock() {
  return writer_lock_.wait(0);
}

void TTXCarrousel::ReleaseLock() {
  writer_lock_.release();
}

void TTXCarrousel::WaitForNoReaders(const PageTable& table) const {
  // A guard stays at most one transmission step; the commit may wait that long.
  while (table.readers_.load() != 0) std::this_thread::yield();
}

void TTXCarrousel::RecordChange(std::uint32_t page_number, ChangeKind kind) {
  changes_.push_back({static_cast<std::uint16_t>(page_number), kind});
}

const TTXCarrousel::DefaultPageTiming* TTXCarrousel::FindDefault(std::uint32_t page_number) const {
  for (const auto& entry : default_timings_) {
    if (entry.page_number == page_number) return &entry;
  }
  return nullptr;
}

void TTXCarrousel::InsertNextIndex(PageTable& table, std::uint32_t index) {
  const std::uint32_t own = table.slots_[index].next_index;
  for (std::uint32_t i = index; i-- > 0;) {
    std::uint32_t& next = table.slots_[i].next_index;
    if (next != own && next != kNoNextIndex) break;
    next = index;
  }
}

void TTXCarrousel::RemoveNextIndex(PageTable& table, std::uint32_t index) {
  const std::uint32_t own = table.slots_[index].next_index;
  for (std::uint32_t i = index; i-- > 0;) {
    std::uint32_t& next = table.slots_[i].next_index;
    if (next != index) break;
    next = own;
  }
}

void TTXCarrousel::RemoveTimed(PageTable& table, std::uint16_t page_number) {
  auto* begin = table.timed_.data();
  auto* end = begin + table.timed_count_;
  auto* found = std::find(begin, end, page_number);
  if (found == end) return;
  std::copy(found + 1, end, found);
  --table.timed_count_;
}

void TTXCarrousel::AppendTimed(PageTable& table, std::uint16_t page_number) {
  // Each page is in the list at most once, so the list never outgrows the table.
  if (table.timed_count_ < kTableSize) table.timed_[table.timed_count_++] = page_number;
}

void TTXCarrousel::CopyLinks(const PageTable& from, PageTable& to) {
  for (std::size_t i = 0; i < kTableSize; ++i) to.slots_[i].next_index = from.slots_[i].next_index;
  to.timed_ = from.timed_;
  to.timed_count_ = from.timed_count_;
}

bool TTXCarrousel::Fits(std::uint32_t page_number, std::size_t count) const {
  const CarrouselPageSet* entry = working_.slots_[IndexOf(page_number)].set.get();
  const std::size_t others = subpage_total_ - (entry != nullptr ? entry->Count() : 0);
  return count <= max_subpages_ && others <= max_subpages_ - count;
}

void TTXCarrousel::CountWorkingSubpages() {
  subpage_total_ = 0;
  for (const PageTable::Slot& slot : working_.slots_) {
    if (slot.set) subpage_total_ += slot.set->Count();
  }
}

void TTXCarrousel::PutWorkingEntry(std::uint32_t index, std::unique_ptr<CarrouselPageSet> set) {
  PageTable::Slot& slot = working_.slots_[index];
  const auto page_number = static_cast<std::uint16_t>(index + kFirstPage);
  const bool existed = slot.set != nullptr;
  if (existed) subpage_total_ -= slot.set->Count();
  if (set) subpage_total_ += set->Count();
  if (existed) RemoveTimed(working_, page_number);
  slot.set = std::move(set);
  if (slot.set) {
    if (!existed) InsertNextIndex(working_, index);
    if (slot.set->Timed()) AppendTimed(working_, page_number);
  } else if (existed) {
    RemoveNextIndex(working_, index);
  }
  touched_.set(index);
}

void TTXCarrousel::StoreSet(std::uint32_t page_number, const MultiTTXTransmitPage& set,
                            bool record_change, bool take_defaults) {
  const std::uint32_t index = IndexOf(page_number);
  if (record_change) {
    RecordChange(page_number,
                 working_.slots_[index].set ? ChangeKind::kChanged : ChangeKind::kInserted);
  }
  MultiTTXTransmitPage copy(set);
  if (const DefaultPageTiming* defaults = take_defaults ? FindDefault(page_number) : nullptr) {
    if (copy.MinTransmitTime() == kTimingNotSpecified) {
      copy.SetMinTransmitTime(defaults->min_transmit_time);
    }
    if (copy.MaxTransmitTime() == kTimingNotSpecified) {
      copy.SetMaxTransmitTime(defaults->max_transmit_time);
    }
    if (copy.DefaultMinSubpageTime() == kTimingNotSpecified) {
      copy.SetDefaultMinSubpageTime(defaults->default_min_subpage_time);
    }
    if (copy.DefaultMaxSubpageTime() == kTimingNotSpecified) {
      copy.SetDefaultMaxSubpageTime(defaults->default_max_subpage_time);
    }
  }
  PutWorkingEntry(index, std::make_unique<CarrouselPageSet>(copy, TickNow()));
}

void TTXCarrousel::Commit() {
  // The working table is the writer's alone between commits: copy the changed entries
  // now, so that the transmission may step the working entries while it reads them.
  struct Pending {
    std::uint32_t index = 0;
    std::unique_ptr<CarrouselPageSet> copy;
  };
  std::vector<Pending> pending;
  std::bitset<kTableSize> named;
  auto add = [&](std::uint32_t index) {
    if (named.test(index)) return;
    named.set(index);
    const CarrouselPageSet* entry = working_.slots_[index].set.get();
    pending.push_back({index, entry ? std::make_unique<CarrouselPageSet>(*entry) : nullptr});
  };
  for (const Change& change : changes_) add(IndexOf(change.page_number));
  for (std::uint32_t index = 0; index < kTableSize; ++index) {
    if (touched_.test(index)) add(index);
  }

  // 1. The transmission reads the complete working table while the front one changes.
  current_.store(&working_);
  WaitForNoReaders(front_);

  // 2. Changed entries into the front table; a page on air keeps its subpage position.
  // The replaced entries stay in `pending` until the switch back.
  for (Pending& change : pending) {
    PageTable::Slot& front = front_.slots_[change.index];
    const bool had_entry = front.set != nullptr;
    const std::uint32_t old_subpage = had_entry ? front.set->CurrentSubpage() : 0;
    front.set.swap(change.copy);
    if (front.set && had_entry) {
      front.set->SetCurrentSubpage(old_subpage < CountOf(*front.set) ? old_subpage : 0);
    }
  }
  // 3. Next indexes and timed list.
  CopyLinks(working_, front_);

  // 4. Back to the front table; the working table is free again once no guard is in it.
  current_.store(&front_);
  WaitForNoReaders(working_);
  timed_generation_.fetch_add(1, std::memory_order_release);
  touched_.reset();
  pending.clear();  // the replaced front entries

  // 5. Release the lock. The change list is taken first, so that a writer that locks
  // from an observer's call starts with an empty list of its own.
  std::vector<Change> changes;
  changes.swap(changes_);
  ReleaseLock();

  // 6. Observers. One may remove itself (or another) while it is told.
  const std::vector<CarrouselNotify*> observers = observers_;
  for (const Change& change : changes) {
    for (CarrouselNotify* observer : observers) {
      if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
      observer->PageChanged(change.page_number, change.kind);
    }
  }
}

void TTXCarrousel::Abort() {
  // Put back what this writer changed in the working table, from the front table. The
  // front entry's transmission state belongs to the transmission thread, so the restored
  // entry is built from the content (subpages, attributes, timings) only.
  const std::uint32_t now = TickNow();
  for (const Change& change : changes_) touched_.set(IndexOf(change.page_number));
  for (std::uint32_t index = 0; index < kTableSize; ++index) {
    if (!touched_.test(index)) continue;
    const CarrouselPageSet* front = front_.slots_[index].set.get();
    std::unique_ptr<CarrouselPageSet> restored;
    if (front != nullptr) {
      const MultiTTXTransmitPage content(*front);
      restored = std::make_unique<CarrouselPageSet>(content, now);
    }
    working_.slots_[index].set = std::move(restored);
  }
  CopyLinks(front_, working_);
  CountWorkingSubpages();
  touched_.reset();
  changes_.clear();
  ReleaseLock();
}

int TTXCarrousel::WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number) {
  if (set.Empty()) return kPageIsEmpty;
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  if (set.Count() > kMaxSubpagesPerSet) return kIllegalSubpageNumber;
  if (!Fits(page_number, set.Count())) return kCarrouselFull;
  if (set.PageNumber() != page_number) {
    MultiTTXTransmitPage renumbered(set);
    renumbered.SetPageNumber(page_number);
    StoreSet(page_number, renumbered, true, true);
  } else {
    StoreSet(page_number, set, true, true);
  }
  return kDone;
}

int TTXCarrousel::WriteSubpage(const TTXTransmitPage& page, std::uint32_t page_number,
                               std::uint32_t subpage_index, bool renumber) {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  MultiTTXTransmitPage set;
  if (const CarrouselPageSet* entry = working_.slots_[IndexOf(page_number)].set.get()) {
    set.CopyWithTiming(*entry);
  }
  TTXTransmitPage numbered(page);
  numbered.SetPageNumber(page_number);
  if (subpage_index < set.Count()) {
    set.Subpage(subpage_index) = numbered;
  } else if (set.Count() >= kMaxSubpagesPerSet) {
    // One more would make a set no page file or receiver can hold.
    return kIllegalSubpageNumber;
  } else if (!Fits(page_number, set.Count() + 1)) {
    return kCarrouselFull;
  } else {
    set.AppendWithAttributes(numbered);
  }
  if (renumber) set.NumberSubpages();
  StoreSet(page_number, set, true, true);
  return kDone;
}

int TTXCarrousel::DeletePage(std::uint32_t page_number) {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  const std::uint32_t index = IndexOf(page_number);
  if (!working_.slots_[index].set) return kPageDoesNotExist;
  RecordChange(page_number, ChangeKind::kRemoved);
  PutWorkingEntry(index, nullptr);
  return kDone;
}

int TTXCarrousel::DeleteSubpage(std::uint32_t page_number, std::uint32_t subpage_index,
                                bool renumber) {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  const std::uint32_t index = IndexOf(page_number);
  const CarrouselPageSet* entry = working_.slots_[index].set.get();
  if (entry == nullptr || subpage_index >= entry->Count()) return kPageDoesNotExist;
  MultiTTXTransmitPage rest(*entry);
  rest.Remove(subpage_index);
  if (renumber) rest.NumberSubpages();
  RecordChange(page_number, ChangeKind::kRemoved);
  if (rest.Empty()) {
    PutWorkingEntry(index, nullptr);
  } else {
    StoreSet(page_number, rest, false, false);
  }
  return kDone;
}

int TTXCarrousel::PrepareRowAdaptiveTransmission(std::uint32_t page_number) {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  const std::uint32_t index = IndexOf(page_number);
  CarrouselPageSet* entry = working_.slots_[index].set.get();
  if (entry == nullptr) return kPageDoesNotExist;

  MultiTTXTransmitPage result(*entry);
  const std::size_t count = result.Count();
  for (std::size_t i = 0; i < count; ++i) {
    // Visibility is read from the unchanged entry: deleting or blank-filling a row
    // never changes whether it has visible content, so the order does not matter.
    const TTXPacketPage& own = entry->Subpage(i);
    const TTXPacketPage& reference = entry->Subpage(i == 0 ? count - 1 : i - 1);
    TTXTransmitPage& subpage = result.Subpage(i);
    bool deleted = false;
    for (int row = 0; row <= 24; ++row) {
      if (!own.RowHasVisibleContent(row) && !reference.RowHasVisibleContent(row)) {
        subpage.DeletePacket(row);
        deleted = true;
      } else if (!subpage.IsPacketPresent(row)) {
        PacketData blanks;
        blanks.fill(subpage.Parity() == ParityState::kOddParity ? OddParity(0x20) : 0x20);
        subpage.SetPacket(row, blanks);
      }
    }
    if (deleted) {
      subpage.SetRowAdaptive(true);
      subpage.SetBit(ControlBit::kErasePage, true);
      subpage.SetBit(ControlBit::kUpdateIndicator, true);
    }
  }
  const bool was_timed = entry->Timed();
  entry->ReplaceContent(result, TickNow());
  if (was_timed != entry->Timed()) {
    const auto number = static_cast<std::uint16_t>(page_number);
    RemoveTimed(working_, number);
    if (entry->Timed()) AppendTimed(working_, number);
  }
  touched_.set(index);
  return kDone;
}

TTXCarrousel::DefaultPageTiming TTXCarrousel::GetDefaultPageTiming(
    std::uint32_t page_number) const {
  if (const DefaultPageTiming* entry = FindDefault(page_number)) return *entry;
  DefaultPageTiming none;
  none.page_number = static_cast<std::uint16_t>(page_number);
  return none;
}

int TTXCarrousel::SetDefaultPageTiming(const DefaultPageTiming& entry) {
  if (!IsValidPageNumber(entry.page_number)) return kIllegalPageNumber;
  auto found =
      std::find_if(default_timings_.begin(), default_timings_.end(),
                   [&](const DefaultPageTiming& e) { return e.page_number == entry.page_number; });
  if (found == default_timings_.end()) {
    // An entry of four unspecified values means no entry.
    if (!entry.AllUnspecified()) default_timings_.push_back(entry);
  } else if (entry.AllUnspecified()) {
    default_timings_.erase(found);
  } else {
    *found = entry;
  }
  if (!PageExists(entry.page_number)) return kDone;

  if (!Lock()) return kCarrouselInUse;
  const CarrouselPageSet* current = working_.slots_[IndexOf(entry.page_number)].set.get();
  if (current == nullptr) {
    Abort();
    return kPageDoesNotExist;
  }
  // Rewritten as stored: the links keep their relative magazines.
  const MultiTTXTransmitPage set(*current);
  const int result = WritePageSet(set, entry.page_number);
  if (result != kDone) {
    Abort();
    return result;
  }
  Commit();
  return kDone;
}

int TTXCarrousel::ReadPageSet(std::uint32_t page_number, MultiTTXTransmitPage& out) const {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  const CarrouselPageSet* entry = working_.slots_[IndexOf(page_number)].set.get();
  if (entry == nullptr) return kPageDoesNotExist;
  out.Clear();
  out.CopyWithTiming(*entry);
  ConvertLinks(out);
  return kDone;
}

int TTXCarrousel::ReadSubpage(std::uint32_t page_number, std::uint32_t subpage_index,
                              TTXTransmitPage& out) const {
  if (!IsValidPageNumber(page_number)) return kIllegalPageNumber;
  const CarrouselPageSet* entry = working_.slots_[IndexOf(page_number)].set.get();
  if (entry == nullptr || subpage_index >= entry->Count()) return kPageDoesNotExist;
  out = entry->Subpage(subpage_index);
  out.ConvertRelativeMagazines();
  return kDone;
}

std::uint32_t TTXCarrousel::SubpageCount(std::uint32_t page_number) const {
  if (!IsValidPageNumber(page_number)) return 0;
  const CarrouselPageSet* entry = working_.slots_[IndexOf(page_number)].set.get();
  return entry ? CountOf(*entry) : 0;
}

bool TTXCarrousel::PageExists(std::uint32_t page_number) const {
  const ReadGuard table(*this);
  return table.PageExists(page_number);
}

std::uint32_t TTXCarrousel::NextPageAfter(std::uint32_t page_number) const {
  const ReadGuard table(*this);
  return table.NextPageAfter(page_number);
}

void TTXCarrousel::FindCandidate(const PageTable& table, std::uint32_t now) {
  std::uint32_t bound = now + CarrouselPageSet::kNeverDue;
  bool found = false;
  std::uint16_t best = 0;
  for (const std::uint16_t page_number : table.TimedList()) {
    const CarrouselPageSet* entry = table.Entry(IndexOf(page_number));
    if (entry == nullptr) continue;
    const std::uint32_t due = entry->DueTime(now);
    if (TimeBefore(due, bound)) {  // strictly earlier: the first of equal times wins
      bound = due;
      best = page_number;
      found = true;
    }
  }
  candidate_valid_ = found;
  candidate_due_ = bound;
  candidate_page_ = best;
}

CarrouselPageSet* TTXCarrousel::TakeOutOfSequencePage(const ReadGuard& table, std::uint32_t now,
                                                      TTXTransmitPage& out) {
  const PageTable& current = table.Table();
  // After a commit the timed pages may have changed: look for the candidate again, so
  // that a page that is no longer timed does not hold up the others.
  const std::uint32_t generation = timed_generation_.load(std::memory_order_acquire);
  if (generation != candidate_generation_) {
    candidate_generation_ = generation;
    candidate_valid_ = false;
  }
  if (!candidate_valid_) {
    if (current.TimedList().empty()) return nullptr;
    FindCandidate(current, now);
    if (!candidate_valid_) return nullptr;
  }
  // A held page waits; the others are not due before it anyway.
  if (IsHeld(candidate_page_)) return nullptr;
  CarrouselPageSet* entry = table.Entry(candidate_page_);
  if (entry == nullptr) {
    if (current.TimedList().empty()) {
      candidate_valid_ = false;
    } else {
      FindCandidate(current, now);
    }
    return nullptr;
  }
  const bool due =
      entry->Timed() && ((entry->EffectiveMaxTransmit() != kTimingNotSpecified &&
                          TimeReached(now, entry->MaxTransmitDeadline())) ||
                         (entry->EffectiveMaxSubpage() != kTimingNotSpecified &&
                          TimeReached(now, entry->MaxSubpageDeadline())) ||
                         (entry->HasClock() && TimeReached(now, entry->MinuteDeadline())));
  if (!due) return nullptr;
  const TTXTransmitPage* subpage = entry->TakeSubpageToSend(now);
  FindCandidate(current, now);
  if (subpage == nullptr) return nullptr;
  out = *subpage;
  return entry;
}

void TTXCarrousel::SetHeld(std::uint32_t page_number, bool held) {
  if (page_number < 0x100 || page_number > 0x8FF) return;
  const std::uint32_t bit = page_number - 0x100;
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  if (held) {
    held_[bit / 64].fetch_or(mask, std::memory_order_release);
  } else {
    held_[bit / 64].fetch_and(~mask, std::memory_order_release);
  }
}

bool TTXCarrousel::IsHeld(std::uint32_t page_number) const {
  if (page_number < 0x100 || page_number > 0x8FF) return false;
  const std::uint32_t bit = page_number - 0x100;
  return (held_[bit / 64].load(std::memory_order_acquire) >> (bit % 64) & 1) != 0;
}

void TTXCarrousel::AddNotify(CarrouselNotify* notify) {
  if (notify == nullptr) return;
  if (std::find(observers_.begin(), observers_.end(), notify) == observers_.end()) {
    observers_.push_back(notify);
  }
}

void TTXCarrousel::RemoveNotify(CarrouselNotify* notify) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), notify), observers_.end());
}

}  // namespace pagora
