// The page repository: keeps the carousel on disk so that it survives a restart, one
// file "Page<ppp>.ttx" per page set in one directory (the page file form: banner and
// one page object). At start-up ReadAll fills the carousel from the directory; while
// the system runs the repository listens to the carousel and writes the page sets
// that changed according to its backup method: never, at once after each change, or
// in batches at a fixed interval. Pending pages are written at destruction whatever
// the method.
//
// "On Changes" queues the changed pages in the commit and writes them in TimeSlice, at
// most kWritesPerSlice files or kSliceBudgetMs per main-loop pass, so that a large
// transaction does not hold every link while its files are flushed to disk.
//
// Inside the folder a page file is a regular file named after the page it carries.
// Reading takes names in ascending byte order and lets one file win per page number;
// writing replaces a symbolic link instead of following it; the other files that held
// a page (another letter case, another name) are removed when that page is next
// written or deleted, so that a deleted page does not come back at the next start.
//
// Main thread only: ReadAll during start-up, TimeSlice from the main loop, PageChanged
// from the carousel's commit (which the main thread performs), the backup settings
// from the configuration items.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/timer.h"
#include "teletext/carrousel_limits.h"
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

class TTXRepository final : public TTXCarrousel::CarrouselNotify {
 public:
  enum class BackupMethod : std::uint8_t { kNever = 0, kOnChanges = 1, kInterval = 2 };

  static constexpr std::uint32_t kDefaultBackupInterval = 600;  // seconds
  // "On Changes": what one TimeSlice writes at most. A file costs two fsyncs; at the
  // shipped msSleep of 5 ms the queue drains at nearly the disk's pace while no pass
  // holds the links for more than about kSliceBudgetMs plus one write.
  static constexpr std::size_t kWritesPerSlice = 8;
  static constexpr std::uint32_t kSliceBudgetMs = 20;
  // Replies of the configuration items "Backup Method" and "Backup Interval".
  static constexpr std::string_view kIllegalValueReply = "Illegal value";
  static constexpr std::string_view kIntervalReply = "Interval must be greater than 1 second";
  static constexpr std::string_view kNotApplicable = "N/A";

  // Registers with the carousel for the repository's whole life; console receives the
  // "Repository Update..." lines of the interval backup.
  TTXRepository(TTXCarrousel& carrousel, std::ostream& console);
  // Writes the pending pages, then leaves the carousel's listener list.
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

  // Writes the file of a page number from the carousel's content: the page set, or
  // deletes the file when there is none (a missing file is no error). Messages 4
  // (file name, page number), 13, 16, 14 (file name, reason). The file is replaced
  // whole or not at all: a failed write leaves the old file as it was. A symbolic link
  // in its place is replaced by the file, not followed. Once the file is written or
  // deleted, the other files that the last ReadAll found holding this page are
  // removed; a page whose file this write overwrote is written to its own file.
  bool WritePageFile(std::uint32_t page_number);
  // WritePageFile for every pending page in order, then empties the list. The core
  // calls it at shutdown before it waits for anything; destruction calls it too.
  void FlushPending();
  // Once per main-loop pass: "On Changes" writes up to kWritesPerSlice pending files
  // or as many as fit in kSliceBudgetMs (at least one); "Interval" writes all pending
  // files when the backup timer expires. Skipped while a writer holds the carousel.
  void TimeSlice();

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

  // Page numbers whose files the next backup writes, in order of their first change.
  const std::vector<std::uint16_t>& PendingPages() const { return pending_; }
  // Page files that could not be written (or deleted) since the start.
  std::uint64_t FailedWrites() const { return failed_writes_; }

 private:
  std::uint64_t failed_writes_ = 0;
  void AddPending(std::uint16_t page_number);
  void ClearPending();
  // Writes (or deletes) the file of one page; false when it failed.
  bool WriteOwnFile(std::uint32_t page_number, const std::string& file_name);
  // Removes the other files that held the page after its own file was written.
  void RemoveOtherFiles(std::uint32_t page_number);

  TTXCarrousel& carrousel_;
  std::ostream& console_;
  std::vector<std::uint16_t> pending_;
  std::bitset<TTXCarrousel::kTableSize> is_pending_;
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
