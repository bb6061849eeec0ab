// The page repository: keeps the carousel on disk so that it survives a restart, one
// file "Page<ppp>.ttx" per page set in one directory (the page file form: banner and
// one page object). At start-up ReadAll fills the carousel from the directory; while
// the system runs the repository listens to the carousel and writes the page sets
// that changed according to its backup method: never, at once after each change, or
// in batches at a fixed interval. Pending pages are written at destruction whatever
// the method.
//
// Main thread only: ReadAll during start-up, TimeSlice from the main loop, PageChanged
// from the carousel's commit (which the main thread performs), the backup settings
// from the configuration items.
#pragma once

#include <bitset>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/timer.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {

class TTXRepository final : public TTXCarrousel::CarrouselNotify {
 public:
  enum class BackupMethod : std::uint8_t { kNever = 0, kOnChanges = 1, kInterval = 2 };

  static constexpr std::uint32_t kDefaultBackupInterval = 600;  // seconds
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

  // Put in front of every file name as it stands; normally it ends in "/".
  void SetDirectory(std::string directory) { directory_ = std::move(directory); }
  const std::string& Directory() const { return directory_; }
  // The directory text, "Page", the page number in three lowercase hex digits, ".ttx".
  static std::string FileName(std::string_view directory, std::uint32_t page_number);
  std::string FileName(std::uint32_t page_number) const {
    return FileName(directory_, page_number);
  }

  // Reads every "Page???.ttx" of the directory into the carousel under one writer lock
  // and commits. False when the carousel is in use (nothing read, no message), when the
  // directory cannot be listed, or when any file was not read and inserted (each is
  // reported and skipped; the others are still read). Empties the pending pages.
  bool ReadAll();
  // Reads one file and inserts its page set at the page number the set carries. The
  // caller holds the carousel's writer lock (ReadAll does). Messages 12, 15 (file
  // name), 1 and 4 (file name and the page number the set carries).
  bool ReadPageFile(const std::string& file_name);

  // Writes the file of a page number from the carousel's content: the page set, or
  // deletes the file when there is none (a missing file is no error). Messages 4
  // (file name, page number), 13, 16, 14 (file name). The file is replaced whole or
  // not at all: a failed write leaves the old file as it was.
  bool WritePageFile(std::uint32_t page_number);
  // WritePageFile for every pending page in order, then empties the list.
  void FlushPending();
  // Once per main-loop pass: the interval backup.
  void TimeSlice();

  // CarrouselNotify: "Never" ignores, "On Changes" writes at once, "Interval" queues.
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

 private:
  void AddPending(std::uint16_t page_number);
  void ClearPending();

  TTXCarrousel& carrousel_;
  std::ostream& console_;
  std::vector<std::uint16_t> pending_;
  std::bitset<TTXCarrousel::kTableSize> is_pending_;
  TIMEDELAY backup_timer_{0, kDefaultBackupInterval};  // due in the past: expires at once
  BackupMethod method_ = BackupMethod::kNever;
  std::uint32_t interval_ = kDefaultBackupInterval;
  std::string directory_;
};

}  // namespace pagora
