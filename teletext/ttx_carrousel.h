// The carousel: every page set on air, keyed by page number, with two page tables so
// that editorial writers and the transmission never meet in a half-changed table.
//
// Threads:
// - Writers (the main thread: transactions, repository, configuration items) take the
//   writer lock with Lock(), change the working table, then Commit() or Abort(). Only
//   one writer at a time; Lock() never waits.
// - Readers of page contents (ReadPageSet, ReadSubpage, SubpageCount) read the working
//   table; they run on the writers' thread.
// - The transmission thread reads the current table through a ReadGuard, steps the
//   transmission state of its entries, asks for out-of-sequence pages and walks the
//   carousel with a PageIterator. Nothing on that path allocates, locks or waits.
//
// Publication protocol. `current_` points at the front table except during a commit,
// when it points at the working table. A ReadGuard pins the table it reads: it adds
// one to that table's reader count, then loads `current_` again and keeps the pin only
// if the pointer is unchanged (else it drops the pin and retries with the new value).
// All of these are sequentially consistent (acquire/release alone would not order the
// store-then-load on each side), so a commit that stores `current_` and then sees a
// table's reader count at 0 knows that no guard is inside that table and none
// can enter it until `current_` points there again. A commit:
//   1. makes full copies of the changed working entries (the working table belongs to
//      the writer now: no guard is in it between commits);
//   2. points `current_` at the working table and waits until the front table has no
//      reader (at most one transmission step);
//   3. installs the copies into the front table, keeping the current subpage of pages
//      on air, and copies the next indexes and the timed list;
//   4. points `current_` back at the front table and waits until the working table has
//      no reader, so that the next writer has it to itself; only then are the replaced
//      front entries freed, so that the window stays short;
//   5. releases the writer lock, then tells the observers.
// The transmission takes no carousel page while its guard is on the working table
// (ReadGuard::OnFrontTable): the header opportunity goes to an interrupted page or a
// filler.
// The releasing decrement of a guard pairs with the acquiring load of the commit's
// wait, and the commit's stores of `current_` release its table changes to the guards
// that load it, so ThreadSanitizer and the hardware see the same order.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/semaphore.h"
#include "teletext/carrousel_limits.h"

namespace pagora {

class CarrouselPageSet;
class MultiTTXTransmitPage;
class TTXTransmitPage;

class TTXCarrousel {
 public:
  static constexpr std::size_t kTableSize = 2048;  // page numbers 100 to 8FF
  static constexpr std::uint32_t kFirstPage = 0x100;
  // Next index of an entry with no occupied entry after it; + 0x100 gives kNoPage.
  static constexpr std::uint32_t kNoNextIndex = 0x7FFFFEFF;
  static constexpr std::uint32_t kNoPage = 0x7FFFFFFF;

  // Results of the writer and reader operations: the ids of the event messages that
  // describe them.
  static constexpr int kDone = 0;
  static constexpr int kIllegalPageNumber = 1;
  static constexpr int kIllegalSubpageNumber = 2;  // a set would pass kMaxSubpagesPerSet
  static constexpr int kPageDoesNotExist = 3;
  static constexpr int kPageIsEmpty = 4;
  static constexpr int kCarrouselInUse = 1000;
  // A write would take the subpages of all page sets past MaxSubpages().
  static constexpr int kCarrouselFull = 1002;

  enum class ChangeKind : std::uint8_t { kInserted = 0, kChanged = 1, kRemoved = 2 };

  // Told about every committed change, in commit order, on the committing thread, after
  // the writer lock has been released.
  class CarrouselNotify {
   public:
    virtual ~CarrouselNotify() = default;
    virtual void PageChanged(std::uint16_t /*page_number*/, ChangeKind /*kind*/) {}
  };

  // Timings written into page sets whose own value is -1 (not specified), in ms.
  struct DefaultPageTiming {
    std::uint16_t page_number = 0;
    std::int32_t min_transmit_time = -1;
    std::int32_t max_transmit_time = -1;
    std::int32_t default_min_subpage_time = -1;
    std::int32_t default_max_subpage_time = -1;
    bool AllUnspecified() const {
      return min_transmit_time == -1 && max_transmit_time == -1 && default_min_subpage_time == -1 &&
             default_max_subpage_time == -1;
    }
    bool operator==(const DefaultPageTiming&) const = default;
  };

  struct PageSequenceSpec {
    struct PageNumRange {
      std::uint32_t first = 0x100;
      std::uint32_t last = 0x8FE;  // inclusive
    };
    std::vector<PageNumRange> ranges;
  };

  struct Change {
    std::uint16_t page_number = 0;
    ChangeKind kind = ChangeKind::kInserted;
    bool operator==(const Change&) const = default;
  };

  // One of the two page tables, indexed by page number - 0x100. Read access for the
  // transmission (through a ReadGuard) and for tests that compare the tables.
  class PageTable {
   public:
    PageTable();
    ~PageTable();
    PageTable(const PageTable&) = delete;
    PageTable& operator=(const PageTable&) = delete;

    // The set stored at an index, or nullptr (also for an index out of the table).
    const CarrouselPageSet* Entry(std::uint32_t index) const {
      return index < kTableSize ? slots_[index].set.get() : nullptr;
    }
    CarrouselPageSet* Entry(std::uint32_t index) {
      return index < kTableSize ? slots_[index].set.get() : nullptr;
    }
    // Smallest occupied index above `index`, or kNoNextIndex.
    std::uint32_t NextIndex(std::uint32_t index) const {
      return index < kTableSize ? slots_[index].next_index : kNoNextIndex;
    }
    // Page numbers of the timed entries, in the order they became timed.
    std::span<const std::uint16_t> TimedList() const { return {timed_.data(), timed_count_}; }

   private:
    friend class TTXCarrousel;
    struct Slot {
      std::unique_ptr<CarrouselPageSet> set;
      std::uint32_t next_index = kNoNextIndex;
    };
    std::array<Slot, kTableSize> slots_;
    std::array<std::uint16_t, kTableSize> timed_{};  // each page at most once
    std::uint32_t timed_count_ = 0;
    mutable std::atomic<std::uint32_t> readers_{0};
  };

  // Pins the current table for the lifetime of the guard (transmission thread, or any
  // thread that is not a writer). No allocation, no lock, no wait. Never wait for
  // anything while holding one: a commit waits for the guard to go.
  class ReadGuard {
   public:
    explicit ReadGuard(const TTXCarrousel& carrousel) noexcept;
    ~ReadGuard();
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

    PageTable& Table() const { return *table_; }
    // False while a commit has the transmission read the working table. Its entries
    // hold the state of a fresh write (counters at 0, positions not stepped): headers
    // taken from it would repeat C4 and C8, and steps made in it are lost at the switch.
    bool OnFrontTable() const { return front_; }
    // The entry of a page number, or nullptr. The transmission may step its state
    // (take the subpage to send, counters) while the guard lives.
    CarrouselPageSet* Entry(std::uint32_t page_number) const;
    bool PageExists(std::uint32_t page_number) const { return Entry(page_number) != nullptr; }
    // The next occupied page number above page_number, or kNoPage.
    std::uint32_t NextPageAfter(std::uint32_t page_number) const;

   private:
    PageTable* table_;
    bool front_ = true;
  };

  // Walks the carousel in transmission order over the ranges of a spec; wraps from the
  // last range to the first. Used by one thread at a time.
  class PageIterator {
   public:
    // Positions on the first page (Page() is 0 when there is none).
    PageIterator(const TTXCarrousel& carrousel, PageSequenceSpec spec);
    // The current page number, 0 when none.
    std::uint32_t Page() const { return page_; }
    // Moves to the next page and returns it, 0 when the carousel has none in the ranges.
    std::uint32_t Next();
    std::uint32_t Next(const ReadGuard& table);
    // Number of pages in the ranges (a page in two ranges counts twice).
    std::uint32_t Count() const;
    std::uint32_t Count(const ReadGuard& table) const;

   private:
    std::uint32_t First(const ReadGuard& table);
    std::uint32_t FromFollowingRanges(const ReadGuard& table);
    // The range's first page, or the next after it; kNoPage when none.
    static std::uint32_t FirstPageOf(const ReadGuard& table,
                                     const PageSequenceSpec::PageNumRange& range);

    const TTXCarrousel* carrousel_;
    std::vector<PageSequenceSpec::PageNumRange> ranges_;
    std::size_t range_ = 0;
    std::uint32_t page_ = 0;
  };

  TTXCarrousel();
  virtual ~TTXCarrousel();
  TTXCarrousel(const TTXCarrousel&) = delete;
  TTXCarrousel& operator=(const TTXCarrousel&) = delete;

  // 100 to 8FE with a page byte other than FF.
  static bool IsValidPageNumber(std::uint32_t page_number);

  // --- Writer side: Lock() first; the others need the lock. ---------------------------

  // Takes the writer lock without waiting; false when another writer holds it
  // (callers answer kCarrouselInUse).
  bool Lock();
  // Publishes the changes to the transmission, keeping the position of pages on air,
  // releases the lock and tells the observers.
  void Commit();
  // Drops the changes: the changed working entries, the next indexes and the timed
  // list are restored from the front table, so the two tables stay alike. Releases the
  // lock.
  void Abort();

  // Bound on the subpages of all page sets together (default
  // kDefaultMaxCarrouselSubpages). A write that would pass it is refused with
  // kCarrouselFull; lowering the bound below what the carousel holds removes nothing,
  // it only refuses growth. Writers' thread.
  void SetMaxSubpages(std::size_t max_subpages) { max_subpages_ = max_subpages; }
  std::size_t MaxSubpages() const { return max_subpages_; }
  // Subpages of all page sets in the working table.
  std::size_t SubpageTotal() const { return subpage_total_; }

  // 4 when the set has no subpages, 1 for an invalid page number, kCarrouselFull when
  // it would pass MaxSubpages(). Pages numbered otherwise are stored as copies carrying
  // page_number.
  int WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number);
  // Replaces the subpage at subpage_index with the page (its four attributes kept, its
  // page number forced), or appends it when the index is not below the subpage count
  // (kCarrouselFull when that would pass MaxSubpages()).
  int WriteSubpage(const TTXTransmitPage& page, std::uint32_t page_number,
                   std::uint32_t subpage_index, bool renumber);
  int DeletePage(std::uint32_t page_number);
  int DeleteSubpage(std::uint32_t page_number, std::uint32_t subpage_index, bool renumber);
  // Removes rows that are empty in a subpage and in the one before it, marks those
  // subpages row-adaptive with C4 and C8. Records no change (the caller's write did).
  int PrepareRowAdaptiveTransmission(std::uint32_t page_number);

  // The default entry of a page number, or one with all four values -1.
  DefaultPageTiming GetDefaultPageTiming(std::uint32_t page_number) const;
  // Adds, overwrites or (all four -1) removes the default entry; when the page is on
  // air it is rewritten under the lock so that its unspecified timings take the new
  // values (1000 when the lock is busy). Writer's thread, without the lock held.
  int SetDefaultPageTiming(const DefaultPageTiming& entry);
  const std::vector<DefaultPageTiming>& DefaultPageTimings() const { return default_timings_; }

  // Changes recorded since Lock(), in order.
  std::span<const Change> Changes() const { return changes_; }

  // --- Readers of the working table (writers' thread). ---------------------------------

  // Copies the set with its timings; links of X/27/0 are turned back to absolute
  // magazines. 1 or 3.
  int ReadPageSet(std::uint32_t page_number, MultiTTXTransmitPage& out) const;
  // Copies one subpage with its four attributes, converted as above. 1 or 3.
  int ReadSubpage(std::uint32_t page_number, std::uint32_t subpage_index,
                  TTXTransmitPage& out) const;
  // 0 when there is no set.
  std::uint32_t SubpageCount(std::uint32_t page_number) const;

  // --- The current table (any thread; each call pins it briefly). -------------------

  bool PageExists(std::uint32_t page_number) const;
  std::uint32_t NextPageAfter(std::uint32_t page_number) const;

  // --- Transmission side (the one transmission thread). --------------------------------

  // When a timed page is due out of sequence: takes its subpage to send (stepping it),
  // copies it with its attributes into `out`, moves on to the next candidate and returns
  // its entry (valid while `table` lives). Otherwise nullptr.
  CarrouselPageSet* TakeOutOfSequencePage(const ReadGuard& table, std::uint32_t now,
                                          TTXTransmitPage& out);

  // --- Held pages. -----------------------------------------------------------------
  // A held page stays in the carousel but is not transmitted from it (a live subtitle
  // owns its number meanwhile). The writers' thread sets it; the transmission reads it
  // without waiting. Numbers outside 0x100..0x8FF are never held.
  void SetHeld(std::uint32_t page_number, bool held);
  bool IsHeld(std::uint32_t page_number) const;

  // --- Observers (writers' thread). --------------------------------------------------

  void AddNotify(CarrouselNotify* notify);
  void RemoveNotify(CarrouselNotify* notify);

  // --- Inspection for tests and diagnostics (writers' thread). -------------------------

  const PageTable& FrontTable() const { return front_; }
  const PageTable& WorkingTable() const { return working_; }
  bool IsCurrentFront() const { return current_.load() == &front_; }

 private:
  static std::uint32_t IndexOf(std::uint32_t page_number) { return page_number - kFirstPage; }
  // False when putting `count` subpages at page_number would pass the bound.
  bool Fits(std::uint32_t page_number, std::size_t count) const;
  void CountWorkingSubpages();
  const DefaultPageTiming* FindDefault(std::uint32_t page_number) const;
  void RecordChange(std::uint32_t page_number, ChangeKind kind);
  // The store step: records the change, fills unspecified timings from the default
  // entry (when asked) and puts a new entry built from `set` into the working table.
  void StoreSet(std::uint32_t page_number, const MultiTTXTransmitPage& set, bool record_change,
                bool take_defaults);
  // Puts `set` at an index of the working table (nullptr empties it), fixing the next
  // indexes and the timed list.
  void PutWorkingEntry(std::uint32_t index, std::unique_ptr<CarrouselPageSet> set);
  static void InsertNextIndex(PageTable& table, std::uint32_t index);
  static void RemoveNextIndex(PageTable& table, std::uint32_t index);
  static void RemoveTimed(PageTable& table, std::uint16_t page_number);
  static void AppendTimed(PageTable& table, std::uint16_t page_number);
  static void CopyLinks(const PageTable& from, PageTable& to);
  void WaitForNoReaders(const PageTable& table) const;
  void ReleaseLock();
  void FindCandidate(const PageTable& table, std::uint32_t now);

  PageTable front_;
  PageTable working_;
  std::atomic<PageTable*> current_{&front_};
  std::vector<CarrouselNotify*> observers_;

  // Out-of-sequence candidate: transmission thread only. A commit bumps
  // timed_generation_ so that the transmission looks for a new candidate.
  bool candidate_valid_ = false;
  std::uint32_t candidate_due_ = 0;
  std::uint16_t candidate_page_ = 0;
  std::uint32_t candidate_generation_ = 0;
  std::atomic<std::uint32_t> timed_generation_{0};
  // One bit per page number 0x100..0x8FF.
  std::array<std::atomic<std::uint64_t>, 0x800 / 64> held_{};

  std::vector<DefaultPageTiming> default_timings_;
  std::size_t max_subpages_ = kDefaultMaxCarrouselSubpages;
  std::size_t subpage_total_ = 0;  // of the working table
  Semaphore writer_lock_{1, 1};
  std::vector<Change> changes_;
  // Working entries changed since Lock(), also those a change record does not name
  // (row-adaptive preparation), so that commit and abort leave the tables alike.
  std::bitset<kTableSize> touched_;
};

}  // namespace pagora
