// The page repository: keeps the carousel on disk so that it survives a restart, one
// file "Page<ppp>.ttx" per page set in one directory (the page file form: banner and
// one page object). At start-up ReadAll fills the carousel from the directory; while
// the system runs the repository listens to the carousel and stores the page sets
// that changed according to its backup method: never, at once after each change, or
// in batches at a fixed interval. Pending pages are written at shutdown whatever the
// method.
//
// Files are written by the repository's own writer thread (PageFileWriter), never by
// the main loop or the generator thread: the main thread takes a snapshot of the page
// set's content (the page file's bytes) and hands it over; the thread stores whatever
// has been handed over as one batch with one folder flush. "On Changes" hands a
// commit's pages over at once (HandOver, called by the committer, and TimeSlice for
// the rest); "Interval" when its timer expires. A reply that waits for its pages
// (StoreReceipt, Check) learns when every file it changed is durable with the content
// it acknowledged or newer, or that the first attempt to store it failed.
//
// A page whose file cannot be stored stays pending: the change stays in the carousel,
// the failure is logged once per streak (messages 13, 14, 16, 4001 with the system's
// reason), and the page is tried again after a pause that doubles from
// kFirstRetryPauseMs to kMaxRetryPauseMs, until it is stored or changes again (then
// the new content goes at once). Message 4000 tells when a page that failed is stored.
//
// Inside the folder a page file is a regular file named after the page it carries.
// Reading takes names in ascending byte order and lets one file win per page number;
// writing replaces a symbolic link instead of following it; the other files that held
// a page (another letter case, another name) are removed when that page is next
// written or deleted, so that a deleted page does not come back at the next start.
//
// Main thread only (ReadAll during start-up, TimeSlice from the main loop, PageChanged
// from the carousel's commit, HandOver and Check from the connections, the backup
// settings from the configuration items), except the wake notification, which the
// writer thread calls.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/timer.h"
#include "repository/page_file_store.h"
#include "repository/page_file_writer.h"
#include "teletext/carrousel_limits.h"
#include "teletext/page_store.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {

// What ReadAll did: whether the folder was there to read, and how many files came in.
struct RepositoryReadResult {
  enum class Status : std::uint8_t {
    kRead,             // the folder was listed (files_skipped says whether all came in)
    kCarrouselInUse,   // another writer holds the carousel (1000): nothing was read
    kFolderUnreadable  // missing, not a folder, or no permission: message 12 was emitted
  };
  Status status = Status::kRead;
  std::size_t files_read = 0;     // files whose page set is now in the carousel
  std::size_t files_skipped = 0;  // reported and left out: unreadable, refused, duplicate
  bool bound_reached = false;     // reading stopped at the bound on subpages

  // Every file of the folder came in (what the core may report as a clean read).
  bool ok() const { return status == Status::kRead && files_skipped == 0; }
  explicit operator bool() const { return ok(); }
};

class TTXRepository final : public TTXCarrousel::CarrouselNotify, public PageStore {
 public:
  enum class BackupMethod : std::uint8_t { kNever = 0, kOnChanges = 1, kInterval = 2 };

  static constexpr std::uint32_t kDefaultBackupInterval = 600;  // seconds
  // The pause before a failed page file is tried again; it doubles with each failure.
  static constexpr std::uint32_t kFirstRetryPauseMs = 250;
  static constexpr std::uint32_t kMaxRetryPauseMs = 4000;

  // Replies of the configuration items "Backup Method" and "Backup Interval".
  static constexpr std::string_view kIllegalValueReply = "Illegal value";
  static constexpr std::string_view kIntervalReply = "Interval must be greater than 1 second";
  static constexpr std::string_view kNotApplicable = "N/A";

  // Registers with the carousel for the repository's whole life; console receives the
  // "Repository Update..." lines of the interval backup and the pages that could not
  // be stored at shutdown. Without a store the files go to the folder (the system
  // store); a test gives one that fails as a full disk does. The store must outlive
  // the repository.
  TTXRepository(TTXCarrousel& carrousel, std::ostream& console, PageFileStore* store = nullptr);
  // Writes the pending pages, then leaves the carousel's listener list and ends the
  // writer thread.
  ~TTXRepository() override;
  TTXRepository(const TTXRepository&) = delete;
  TTXRepository& operator=(const TTXRepository&) = delete;

  // Put in front of every file name as it stands; normally it ends in "/". Forgets
  // what the last ReadAll learnt about the other files of the folder.
  void SetDirectory(std::string directory) {
    directory_ = std::move(directory);
    other_files_.clear();
  }
  const std::string& Directory() const { return directory_; }
  // The directory text, "Page", the page number in three lowercase hex digits, ".ttx".
  static std::string FileName(std::string_view directory, std::uint32_t page_number);
  std::string FileName(std::uint32_t page_number) const {
    return FileName(directory_, page_number);
  }

  // Reads every "Page???.ttx" of the directory (names in any letter case) into the
  // carousel under one writer lock and commits; empties the pending pages. First
  // removes the temporary files that a crash during a write left (of this program's
  // writes, whose process is gone). Names are read in ascending byte order; when two
  // files hold one page number, the file named after that page in the spelling the
  // repository writes wins, else the first in that order, and the other is reported
  // (message 15 naming both). Reading stops, with message 15, at the first file whose
  // set would take the carousel past MaxSubpages(). A missing or unreadable folder is
  // message 12 with the reason and status kFolderUnreadable; the carousel is then left
  // as it was.
  RepositoryReadResult ReadAll();
  // Reads one file and inserts its page set at the page number the set carries. The
  // caller holds the carousel's writer lock (ReadAll does). Messages 12 and 15 (file
  // name, reason), 1 and 4 (file name and the page number the set carries).
  bool ReadPageFile(const std::string& file_name);

  // The bound on the subpages of all page sets that ReadAll inserts together.
  std::size_t MaxSubpages() const { return max_subpages_; }
  void SetMaxSubpages(std::size_t subpages) { max_subpages_ = subpages; }

  // Stores the file of a page number from the carousel's content now and waits for
  // it: the page set, or deletes the file when there is none (a missing file is no
  // error). True when it is stored. Messages 4 (file name, page number), 13, 16, 14
  // (file name, reason). The file is replaced whole or not at all: a failed write
  // leaves the old file as it was. A symbolic link in its place is replaced by the
  // file, not followed. Once the file is written or deleted, the other files that the
  // last ReadAll found holding this page are removed; a page whose file this write
  // overwrote is written to its own file first. Waits for the disk: tools and tests.
  bool WritePageFile(std::uint32_t page_number);
  // At shutdown: hands every pending page over (also those waiting for a retry),
  // waits until the writer has stored them, and names on the console each page that
  // still could not be stored. True when nothing is left pending. The core calls it
  // before it waits for anything; destruction calls it too.
  bool FlushPending();
  // Once per main-loop pass, never waiting for the disk: takes the writer's results;
  // hands over the changed pages not handed over yet ("On Changes"), all pending pages
  // when the backup timer expires ("Interval"), and the failed pages whose pause is
  // over (any method). Snapshots are skipped in a pass while a writer holds the
  // carousel.
  void TimeSlice();

  // --- Replies that wait for their pages ("On Changes") ---------------------------------
  // Snapshots the pages changed since the last hand-over and gives them to the writer
  // thread; a committer calls it right after its commit. Nothing while another writer
  // holds the carousel (TimeSlice then does it).
  void HandOver() override;
  // The latest change of each of these pages (those a commit just changed).
  StoreReceipt ReceiptFor(std::span<const std::uint16_t> pages) const override;
  // Where the receipt's pages are. Takes the writer's results first. Any method but
  // "On Changes" gives kStored: those replies do not wait.
  StoreState Check(const StoreReceipt& receipt) override;
  // Called on the writer thread whenever a batch has been stored, so that the main
  // loop can wake and take its results; empty: nobody is told.
  void SetWakeNotify(std::function<void()> notify) { writer_.SetWakeNotify(std::move(notify)); }
  // Blocks until the writer has stored what was handed over, then takes the results.
  // Shutdown and tests: the main loop never waits for the disk.
  void WaitUntilIdle();
  // Milliseconds until the next failed page is due to be tried again (0: now), none
  // while no page waits for a retry: when an event-driven main loop must pass again.
  std::optional<std::uint32_t> MillisecondsToNextRetry() const;
  // Batches the writer thread has stored since the start.
  std::size_t Batches() const { return writer_.Batches(); }

  // CarrouselNotify: "Never" ignores, "On Changes" and "Interval" queue the page.
  void PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) override;

  // --- Backup settings (configuration group "Repository") ----------------------------
  BackupMethod Method() const { return method_; }
  // Neither writes nor empties the pending pages and does not restart the timer.
  void SetMethod(BackupMethod method) { method_ = method; }
  // "Never", "On Changes" or "Interval" in any letter case; false for anything else
  // (reply kIllegalValueReply), the method unchanged.
  bool SetMethod(std::string_view text);
  std::string_view MethodText() const;

  std::uint32_t Interval() const { return interval_; }
  // A non-zero number of seconds: the interval and the timer period become it, and the
  // next backup is due that many seconds from now. False for 0.
  bool SetInterval(std::uint32_t seconds);
  // An unsigned decimal number; false (reply kIntervalReply) for 0 or a text that does
  // not start with a number.
  bool SetInterval(std::string_view text);
  // The interval in decimal while the method is "Interval", else "N/A".
  std::string IntervalText() const;

  // Pages whose latest change is not stored yet (waiting for the backup, on its way to
  // the disk, or failed and waiting for a retry), in order of their first change.
  const std::vector<std::uint16_t>& PendingPages() const { return pending_; }
  // Attempts to store a page file (or delete it) that failed, since the start.
  std::uint64_t FailedWrites() const { return failed_writes_; }

 private:
  // What the repository knows of one page's file; changes are numbered in the order
  // the carousel reports them (0: the content read at start-up).
  struct PageState {
    std::uint64_t changed = 0;  // the latest change
    std::uint64_t stored = 0;   // the newest content known to be durable
    std::uint64_t failed = 0;   // the newest content whose attempt failed
    std::uint64_t handed = 0;   // the newest content handed to the writer
    std::uint64_t named = 0;    // the content named on the console as not stored
    std::uint32_t retry_due = 0;  // tick count of the next attempt after a failure
    std::uint32_t pause_ms = 0;   // 0: the last attempt did not fail
    std::uint32_t failures = 0;   // failed attempts since the last success
    PageFileResult::Status status = PageFileResult::Status::kStored;  // of the last result
    int error_number = 0;          // of the last failure
    bool InFlight() const { return handed > stored && handed > failed; }
    bool LastFailed() const { return failed >= handed && failed > stored; }
  };
  static std::size_t IndexOf(std::uint32_t page_number) {
    return page_number - TTXCarrousel::kFirstPage;
  }
  static bool InTable(std::uint32_t page_number) {
    return page_number >= TTXCarrousel::kFirstPage &&
           page_number < TTXCarrousel::kFirstPage + TTXCarrousel::kTableSize;
  }
  void AddPending(std::uint16_t page_number);
  void ClearPending();
  // Hands the pending pages over that `due` picks; the caller holds the writer lock.
  template <class Due>
  void SnapshotWhere(Due due);
  // Changed since its last hand-over.
  static bool NotHandedOver(const PageState& state);
  // The page's file as a job for the writer, from the working table; a page whose
  // file this one overwrites goes first. The caller holds the writer lock.
  void Snapshot(std::uint16_t page_number, std::bitset<TTXCarrousel::kTableSize>& done);
  // Takes the writer's results into the page states, logs what failed.
  void Collect();
  void Apply(const PageFileResult& result);
  void ReportFailure(const PageFileResult& result);
  void CheckBackupDone();

  TTXCarrousel& carrousel_;
  std::ostream& console_;
  std::unique_ptr<PageFileStore> own_store_;  // the system store, unless one was given
  PageFileStore& store_;
  PageFileWriter writer_;
  std::vector<PageState> states_ = std::vector<PageState>(TTXCarrousel::kTableSize);
  std::uint64_t sequence_ = 0;  // of the latest change heard
  std::uint64_t failed_writes_ = 0;
  std::vector<std::uint16_t> pending_;
  std::bitset<TTXCarrousel::kTableSize> is_pending_;
  // The interval backup under way: its pages; "done!" once each has a result.
  std::optional<StoreReceipt> backup_;
  TIMEDELAY backup_timer_{0, kDefaultBackupInterval};  // due in the past: expires at once
  BackupMethod method_ = BackupMethod::kNever;
  std::uint32_t interval_ = kDefaultBackupInterval;
  std::size_t max_subpages_ = kDefaultMaxCarrouselSubpages;
  std::string directory_;
  // Files found by ReadAll that are not named after the page they hold, by name (in
  // the folder), with that page number: the winner of a page read from another name,
  // copies that lost to another file, spellings in another letter case.
  std::map<std::string, std::uint16_t> other_files_;
};

}  // namespace pagora
