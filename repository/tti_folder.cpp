#include "repository/tti_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

#include "base/log_message.h"
#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/directory_listing.h"
#include "platform/file_operations.h"
#include "repository/tti_page_format.h"

namespace pagora {
namespace {

std::string PageText(std::uint32_t page_number) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", page_number);
  return text;
}

std::string RefusalText(int result) {
  switch (result) {
    case TTXCarrousel::kIllegalPageNumber: return "illegal page number";
    case TTXCarrousel::kPageIsEmpty: return "the page is empty";
    case TTXCarrousel::kCarrouselFull: return "the carousel is full";
    default: return "refused (" + std::to_string(result) + ")";
  }
}

bool Reached(std::uint32_t now, std::uint32_t time) {
  return static_cast<std::int32_t>(TickDiff(now, time)) >= 0;
}

}  // namespace

TTIFolder::TTIFolder(TTXCarrousel& carrousel) : carrousel_(carrousel) {
  carrousel_.AddNotify(this);
}

TTIFolder::~TTIFolder() {
  carrousel_.RemoveNotify(this);
}

std::size_t TTIFolder::CountTTIFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (!ListDirectory(folder + "/*", names)) return 0;
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsTTIFileName(n); }));
}

std::size_t TTIFolder::PageCount() const {
  std::set<std::uint32_t> pages;
  for (const auto& [name, file] : files_) {
    for (const auto& set : file.sets) pages.insert(set->PageNumber());
  }
  return pages.size();
}

bool TTIFolder::Start(std::string folder, bool use_events) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder_ = std::move(folder);
  std::error_code missing;
  // A folder that is not there is reported by the listing below.
  if (use_events && std::filesystem::is_directory(folder_, missing)) {
    std::string error;
    if (!events_.Open(folder_, error)) {
      LogMessage(msg::kWatchFolderPolling).AddArgument(folder_).AddArgument(error).AddArgument(kPollMs);
    }
  }
  Rescan(false);
  std::vector<std::string> due;
  for (const auto& [name, file] : files_) {
    if (file.due) due.push_back(name);
  }
  // Nothing else writes before the system is on air: the lock is free.
  for (const std::string& name : due) {
    files_[name].due = false;
    if (!Apply(name)) files_[name].due = true;
  }
  std::size_t files = 0;
  for (const auto& [name, file] : files_) files += file.sets.empty() ? 0 : 1;
  next_poll_ = Clock::Now().TickCount() + kPollMs;
  if (listing_failed_) return false;
  LogMessage(msg::kWatchFolderRead).AddArgument(folder_).AddArgument(PageCount()).AddArgument(files);
  return true;
}

void TTIFolder::MarkDue(const std::string& name, std::uint32_t delay_ms) {
  if (!IsTTIFileName(name)) return;
  WatchedFile& file = files_[name];
  file.due = true;
  file.due_at = Clock::Now().TickCount() + delay_ms;
}

void TTIFolder::Rescan(bool settle_by_looks) {
  std::vector<std::string> names;
  int error = 0;
  if (!ListDirectory(folder_ + "/*", names, MatchCase::kExact, &error)) {
    if (!listing_failed_) {
      LogMessage(msg::kWatchFolderUnreadable).AddArgument(folder_).AddArgument(std::strerror(error));
    }
    listing_failed_ = true;
    return;  // the pages on air stay as they are
  }
  listing_failed_ = false;
  std::set<std::string> present;
  for (const std::string& name : names) {
    if (!IsTTIFileName(name)) continue;
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::path(folder_) / name;
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    Stamp stamp;
    stamp.time = std::filesystem::last_write_time(path, ec);
    if (ec) continue;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    present.insert(name);
    WatchedFile& file = files_[name];
    if (file.applied_valid && file.applied == stamp) continue;
    // Polled, a file is taken once two looks in a row see it alike: not half written.
    if (settle_by_looks && !(file.seen == stamp)) {
      file.seen = stamp;
      continue;
    }
    MarkDue(name, 0);
  }
  for (auto& [name, file] : files_) {
    if (present.count(name) == 0) MarkDue(name, 0);
  }
}

void TTIFolder::TimeSlice() {
  const std::uint32_t now = Clock::Now().TickCount();
  if (events_.IsOpen()) {
    const FolderEvents::Batch batch = events_.Read();
    // Written and still open first: a close in the same batch makes the file due now.
    for (const std::string& name : batch.touched) MarkDue(name, kSettleMs);
    for (const std::string& name : batch.changed) MarkDue(name, 0);
    for (const std::string& name : batch.gone) MarkDue(name, 0);
    if (batch.folder_gone) {
      events_.Close();  // the folder is looked at from now on
      LogMessage(msg::kWatchFolderPolling)
          .AddArgument(folder_)
          .AddArgument("the folder was removed or moved")
          .AddArgument(kPollMs);
    }
    if (batch.overflow || batch.folder_gone) Rescan(false);
  } else if (Reached(now, next_poll_)) {
    next_poll_ = now + kPollMs;
    Rescan(true);
  }

  std::vector<std::string> due;
  for (const auto& [name, file] : files_) {
    if (file.due && Reached(now, file.due_at)) due.push_back(name);
  }
  for (const std::string& name : due) {
    const auto at = files_.find(name);
    if (at == files_.end()) continue;
    at->second.due = false;
    if (!Apply(name)) {
      // A busy carousel: the next pass tries again.
      const auto again = files_.find(name);
      if (again != files_.end()) {
        again->second.due = true;
        again->second.due_at = now;
      }
    }
  }
}

const MultiTTXTransmitPage* TTIFolder::OtherSource(std::uint32_t page,
                                                   const std::string& except) const {
  const MultiTTXTransmitPage* found = nullptr;
  for (const auto& [name, file] : files_) {
    if (name == except) continue;
    for (const auto& set : file.sets) {
      if (set->PageNumber() == page) found = set.get();
    }
  }
  return found;
}

bool TTIFolder::Apply(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return RemoveFile(name);
  WatchedFile& file = files_[name];
  Stamp stamp;
  stamp.time = std::filesystem::last_write_time(path, ec);
  stamp.size = std::filesystem::file_size(path, ec);
  const bool reported = file.applied_valid && file.applied == stamp;
  file.applied = stamp;
  file.applied_valid = true;
  file.seen = stamp;

  std::vector<std::uint8_t> bytes;
  const ReadResult read = ReadRegularFile(path, kTTXPageFileMaxSize, bytes);
  if (read.status == ReadStatus::kLocked) {
    file.applied_valid = false;
    return false;
  }
  if (read.status == ReadStatus::kFailed && read.error_number == ENOENT) return RemoveFile(name);
  if (read.status != ReadStatus::kRead) {
    if (!reported) {
      LogMessage(msg::kWatchFileRefused)
          .AddArgument(path)
          .AddArgument(read.status == ReadStatus::kTooLarge ? "too large"
                                                            : std::strerror(read.error_number));
    }
    return true;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TTIReadResult pages = ReadTTIPages(text, carrousel_.MaxSubpages());
  if (!pages.ok || pages.sets.empty()) {
    if (!reported) {
      std::string reasons;
      for (const std::string& w : pages.warnings) reasons += (reasons.empty() ? "" : "; ") + w;
      LogMessage(msg::kWatchFileRefused).AddArgument(path).AddArgument(reasons);
    }
    return true;
  }

  std::set<std::uint32_t> in_file;
  std::vector<const MultiTTXTransmitPage*> writes;
  for (const auto& set : pages.sets) {
    in_file.insert(set->PageNumber());
    writes.push_back(set.get());
  }
  // Pages the file brought before and brings no more: another file's, or gone.
  std::set<std::uint32_t> removed;
  for (const auto& set : file.sets) {
    const std::uint32_t page = set->PageNumber();
    if (in_file.count(page) != 0) continue;
    if (taken_over_.count(page) != 0) continue;
    if (const MultiTTXTransmitPage* other = OtherSource(page, name)) {
      writes.push_back(other);
    } else {
      removed.insert(page);
    }
  }
  if (!Write(name, writes, removed)) {
    files_[name].applied_valid = false;
    return false;
  }
  for (const std::string& w : pages.warnings) {
    LogMessage(msg::kWatchFileWarning).AddArgument(path).AddArgument(w);
  }
  WatchedFile& now = files_[name];
  for (const auto& set : now.sets) taken_over_.erase(set->PageNumber());
  now.sets = std::move(pages.sets);
  for (const std::uint32_t page : in_file) taken_over_.erase(page);
  return true;
}

bool TTIFolder::RemoveFile(const std::string& name) {
  const auto at = files_.find(name);
  if (at == files_.end()) return true;
  std::vector<const MultiTTXTransmitPage*> writes;
  std::set<std::uint32_t> removed;
  for (const auto& set : at->second.sets) {
    const std::uint32_t page = set->PageNumber();
    // An editorial write since the file's last one stays.
    if (taken_over_.count(page) != 0) continue;
    if (const MultiTTXTransmitPage* other = OtherSource(page, name)) {
      writes.push_back(other);
    } else {
      removed.insert(page);
    }
  }
  if ((!writes.empty() || !removed.empty()) && !Write(name, writes, removed)) return false;
  for (const auto& set : at->second.sets) taken_over_.erase(set->PageNumber());
  files_.erase(at);
  return true;
}

bool TTIFolder::Write(const std::string& name,
                      const std::vector<const MultiTTXTransmitPage*>& sets,
                      const std::set<std::uint32_t>& removed) {
  if (!carrousel_.Lock()) return false;
  for (const MultiTTXTransmitPage* set : sets) {
    const int result = carrousel_.WritePageSet(*set, set->PageNumber());
    if (result != TTXCarrousel::kDone) {
      LogMessage(msg::kWatchFilePageRefused)
          .AddArgument(folder_ + "/" + name)
          .AddArgument(PageText(set->PageNumber()))
          .AddArgument(RefusalText(result));
    }
  }
  for (const std::uint32_t page : removed) carrousel_.DeletePage(page);
  committing_ = &name;
  carrousel_.Commit();
  committing_ = nullptr;
  return true;
}

void TTIFolder::PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) {
  if (committing_ == nullptr) {
    // Another writer: the page is theirs until its file changes again.
    taken_over_.insert(page_number);
    return;
  }
  std::uint32_t id = msg::kPageInserted;
  if (kind == TTXCarrousel::ChangeKind::kChanged) id = msg::kPageChanged;
  if (kind == TTXCarrousel::ChangeKind::kRemoved) id = msg::kPageRemoved;
  LogMessage(id, EventType::kSuccess, msg::kCategoryPageChanges)
      .AddArgument(*committing_)
      .AddArgument(PageText(page_number));
}

}  // namespace pagora
