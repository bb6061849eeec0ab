#include "repository/ttx_repository.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>

#include "base/log_message.h"
#include "base/text.h"
#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/directory_listing.h"
#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {
namespace {

constexpr std::string_view kFilePattern = "Page???.ttx";

std::string ErrorText(int error_number) {
  return error_number != 0 ? std::strerror(error_number) : "unknown error";
}

// The file name (without the directory) that the repository writes for a page.
std::string OwnName(std::uint32_t page_number) {
  return TTXRepository::FileName("", page_number);
}

// Where a BER element that starts at bytes[0] says it ends; 0 when its header is cut
// short, SIZE_MAX when it does not say (indefinite length, or too long to hold).
std::size_t DeclaredEnd(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  if (at >= bytes.size()) return 0;
  if ((bytes[at++] & 0x1F) == 0x1F) {
    while (at < bytes.size() && (bytes[at] & 0x80) != 0) ++at;
    if (at++ >= bytes.size()) return 0;
  }
  if (at >= bytes.size()) return 0;
  const std::uint8_t first = bytes[at++];
  if (first < 0x80) return at + first;
  const std::size_t count = first & 0x7F;
  if (count == 0 || count > 4) return SIZE_MAX;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= bytes.size()) return 0;
    length = length << 8 | bytes[at++];
  }
  return at + length;
}

// Why a page file's bytes hold no page object, in words for message 15.
std::string WhyUnreadable(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return "the file is empty";
  const std::string_view banner = kTTXPageFileBanner;
  const std::size_t compared = std::min(bytes.size(), banner.size());
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(compared),
                  banner.begin())) {
    return "no page file banner";
  }
  if (bytes.size() <= banner.size()) return "truncated: it ends in the banner";
  const std::size_t end = DeclaredEnd(bytes.subspan(banner.size()));
  if (end == 0 || (end != SIZE_MAX && end > bytes.size() - banner.size())) {
    return "truncated: the page object is cut short";
  }
  return "no readable page object";
}

struct FileRead {
  std::uint32_t message = 0;  // 0: read
  std::string reason;
};

// Reads and decodes one page file; the message and reason when that failed.
FileRead ReadSet(const std::string& file_name, MultiTTXTransmitPage& set) {
  std::vector<std::uint8_t> bytes;
  const ReadResult read = ReadRegularFile(file_name, kTTXPageFileMaxSize, bytes);
  switch (read.status) {
    case ReadStatus::kRead:
      break;
    case ReadStatus::kFailed:
      return {msg::kRepositoryOpenFailed, ErrorText(read.error_number)};
    case ReadStatus::kLocked:
      return {msg::kRepositoryOpenFailed, "another program is writing it"};
    case ReadStatus::kNotRegular:
      return {msg::kRepositoryReadFailed, "not a regular file"};
    case ReadStatus::kTooLarge:
      return {msg::kRepositoryReadFailed,
              "too large: more than " + std::to_string(kTTXPageFileMaxSize) + " bytes"};
  }
  if (!TTXDecodePageFile(bytes, set)) return {msg::kRepositoryReadFailed, WhyUnreadable(bytes)};
  return {};
}

}  // namespace

TTXRepository::TTXRepository(TTXCarrousel& carrousel, std::ostream& console,
                             PageFileStore* store)
    : carrousel_(carrousel),
      console_(console),
      own_store_(store == nullptr ? std::make_unique<SystemPageFileStore>() : nullptr),
      store_(store == nullptr ? *own_store_ : *store),
      writer_(store_) {
  carrousel_.AddNotify(this);
}

TTXRepository::~TTXRepository() {
  FlushPending();
  carrousel_.RemoveNotify(this);
}

std::string TTXRepository::FileName(std::string_view directory, std::uint32_t page_number) {
  std::string name(directory);
  name += "Page";
  name += LowerHex(page_number, 3);
  name += ".ttx";
  return name;
}

RepositoryReadResult TTXRepository::ReadAll() {
  RepositoryReadResult result;
  if (!carrousel_.Lock()) {  // carousel in use (1000): nothing is read
    result.status = RepositoryReadResult::Status::kCarrouselInUse;
    return result;
  }
  other_files_.clear();

  // Names are matched without regard to case, as the Win32 directory search did, so
  // that files brought from there are found.
  const std::string pattern_path = directory_ + std::string(kFilePattern);
  std::vector<std::string> names;
  int error_number = 0;
  if (!ListDirectory(pattern_path, names, MatchCase::kIgnoreCase, &error_number)) {
    LogMessage(msg::kRepositoryOpenFailed)
        .AddArgument(directory_.empty() ? std::string("./") : directory_)
        .AddArgument(error_number == ENOTDIR ? std::string("not a folder")
                                             : ErrorText(error_number));
    carrousel_.Abort();
    result.status = RepositoryReadResult::Status::kFolderUnreadable;
    return result;
  }
  std::vector<std::string> stale;
  RemoveStaleTemporaryFiles(pattern_path, MatchCase::kIgnoreCase, stale);
  for (const std::string& path : stale) {
    console_ << "Repository: removed " << path << ", left by a write that did not finish\n";
  }

  // A fixed order, whatever order the file system lists them in: byte order, so that
  // "PAGE120.TTX" comes before "Page120.ttx" and "page120.ttx".
  std::sort(names.begin(), names.end());
  struct Winner {
    std::string name;  // empty: no file holds the page yet
    std::size_t subpages = 0;
  };
  std::vector<Winner> winners(TTXCarrousel::kTableSize);
  std::size_t subpages = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string path = directory_ + name;
    MultiTTXTransmitPage set;
    const FileRead read = ReadSet(path, set);
    if (read.message != 0) {
      LogMessage(read.message).AddArgument(path).AddArgument(read.reason);
      ++result.files_skipped;
      continue;
    }
    // The page number the set carries decides, not the file name.
    const std::uint32_t page_number = set.PageNumber();
    if (!TTXCarrousel::IsValidPageNumber(page_number) || set.Empty()) {
      // 1 (illegal page number) or 4 (page is empty), named by file and page number.
      const std::uint32_t id = set.Empty() ? msg::kPageIsEmpty : msg::kIllegalPageNumber;
      LogMessage(id).AddArgument(path).AddArgument(LowerHex(page_number, 3));
      ++result.files_skipped;
      continue;
    }
    const bool own_name = name == OwnName(page_number);
    // Removed once the page's own file is written or deleted.
    const auto remember = [&] {
      if (!own_name) other_files_[name] = static_cast<std::uint16_t>(page_number);
    };
    Winner& winner = winners[page_number - TTXCarrousel::kFirstPage];
    if (!winner.name.empty() && !own_name) {
      LogMessage(msg::kRepositoryReadFailed, EventType::kWarning, msg::kCategoryRepository)
          .AddArgument(path)
          .AddArgument("page " + LowerHex(page_number, 3) + " is taken from " + directory_ + winner.name);
      remember();
      ++result.files_skipped;
      continue;
    }
    if (subpages - winner.subpages + set.Count() > max_subpages_) {
      LogMessage(msg::kRepositoryReadFailed)
          .AddArgument(path)
          .AddArgument("the carousel would hold more than " + std::to_string(max_subpages_) +
                       " subpages; this file and the " + std::to_string(names.size() - i - 1) +
                       " after it are not read");
      result.files_skipped += names.size() - i;
      result.bound_reached = true;
      break;
    }
    const int written = carrousel_.WritePageSet(set, page_number);
    if (written != TTXCarrousel::kDone) {
      LogMessage(static_cast<std::uint32_t>(written))
          .AddArgument(path)
          .AddArgument(LowerHex(page_number, 3));
      ++result.files_skipped;
      continue;
    }
    remember();
    if (!winner.name.empty()) {
      // The file of the page's own name replaces one read from another name.
      LogMessage(msg::kRepositoryReadFailed, EventType::kWarning, msg::kCategoryRepository)
          .AddArgument(directory_ + winner.name)
          .AddArgument("page " + LowerHex(page_number, 3) + " is taken from " + path);
      ++result.files_skipped;
      --result.files_read;
    } else if (!own_name) {
      console_ << "Repository: " << path << " holds page " << LowerHex(page_number, 3)
               << "; it is backed up to " << FileName(page_number)
               << " and this file is removed then\n";
    }
    subpages = subpages - winner.subpages + set.Count();
    winner = {name, set.Count()};
    ++result.files_read;
  }
  carrousel_.Commit();  // the listeners hear of every page; the pending list is emptied
  ClearPending();
  return result;
}

bool TTXRepository::ReadPageFile(const std::string& file_name) {
  MultiTTXTransmitPage set;
  const FileRead read = ReadSet(file_name, set);
  if (read.message != 0) {
    LogMessage(read.message).AddArgument(file_name).AddArgument(read.reason);
    return false;
  }
  // The page number the set carries decides, not the file name.
  const std::uint32_t page_number = set.PageNumber();
  const int result = carrousel_.WritePageSet(set, page_number);
  if (result != TTXCarrousel::kDone) {
    // 1 (illegal page number) or 4 (page is empty), named by file and page number.
    LogMessage(static_cast<std::uint32_t>(result))
        .AddArgument(file_name)
        .AddArgument(LowerHex(page_number, 3));
    return false;
  }
  return true;
}

bool TTXRepository::WritePageFile(std::uint32_t page_number) {
  if (!InTable(page_number)) return false;
  const bool locked = carrousel_.Lock();
  std::bitset<TTXCarrousel::kTableSize> done;
  Snapshot(static_cast<std::uint16_t>(page_number), done);
  if (locked) carrousel_.Abort();  // nothing was changed: only the lock is given back
  WaitUntilIdle();
  const PageState& state = states_[IndexOf(page_number)];
  return state.status == PageFileResult::Status::kStored && state.stored >= state.handed;
}

void TTXRepository::Snapshot(std::uint16_t page_number,
                             std::bitset<TTXCarrousel::kTableSize>& done) {
  const std::size_t index = IndexOf(page_number);
  if (done.test(index)) return;
  done.set(index);
  const std::string own_name = OwnName(page_number);
  // A file of this name that held another page is overwritten or removed now: that
  // page goes to its own file first.
  if (const auto other = other_files_.find(own_name);
      other != other_files_.end() && other->second != page_number) {
    Snapshot(other->second, done);
  }
  PageState& state = states_[index];
  PageFileJob job;
  job.page_number = page_number;
  job.sequence = state.changed;
  job.path = directory_ + own_name;
  for (const auto& [name, holder] : other_files_) {
    if (holder == page_number && name != own_name) job.also_remove.push_back(directory_ + name);
  }
  // The content as the carousel holds it (links of X/27/0 relative to the page's own
  // magazine, as on air), so that reading the file back restores it unchanged. The
  // working table is the writer's thread's own between commits and equals the
  // published one after each commit.
  const CarrouselPageSet* set = carrousel_.WorkingTable().Entry(static_cast<std::uint32_t>(index));
  if (set != nullptr && set->Empty()) {
    // Nothing to store; tried again like any failure, in case the page changes.
    LogMessage(msg::kPageIsEmpty).AddArgument(job.path).AddArgument(LowerHex(page_number, 3));
    PageFileResult result;
    result.page_number = page_number;
    result.sequence = job.sequence;
    result.path = job.path;
    result.status = PageFileResult::Status::kWriteFailed;
    result.error_number = 0;
    state.handed = std::max(state.handed, job.sequence);
    Apply(result);
    return;
  }
  if (set != nullptr) {
    job.bytes = TTXEncodePageFile(*set);
  } else {
    job.remove = true;
  }
  state.handed = job.sequence;
  writer_.Submit(std::move(job));
}

template <class Due>
void TTXRepository::SnapshotWhere(Due due) {
  std::bitset<TTXCarrousel::kTableSize> done;
  // A copy: a snapshot may report a failure at once, which changes the list.
  const std::vector<std::uint16_t> pages = pending_;
  for (const std::uint16_t page_number : pages) {
    if (due(states_[IndexOf(page_number)])) Snapshot(page_number, done);
  }
}

bool TTXRepository::NotHandedOver(const PageState& state) {
  // Also after a failure: new content goes at once, without waiting for the pause.
  return state.handed < state.changed;
}

void TTXRepository::HandOver() {
  if (method_ != BackupMethod::kOnChanges || pending_.empty()) return;
  // A writer between its changes and its commit: its working table is not what is on
  // air, so nothing is taken from it; TimeSlice tries again.
  if (!carrousel_.Lock()) return;
  SnapshotWhere(NotHandedOver);
  carrousel_.Abort();  // nothing was changed: only the lock is given back
}

TTXRepository::StoreReceipt TTXRepository::ReceiptFor(
    std::span<const std::uint16_t> pages) const {
  StoreReceipt receipt;
  for (const std::uint16_t page_number : pages) {
    if (!InTable(page_number)) continue;
    receipt.changes.emplace_back(page_number, states_[IndexOf(page_number)].changed);
  }
  return receipt;
}

TTXRepository::StoreState TTXRepository::Check(const StoreReceipt& receipt) {
  Collect();
  if (method_ != BackupMethod::kOnChanges) return StoreState::kStored;
  bool waiting = false;
  for (const auto& [page_number, sequence] : receipt.changes) {
    const PageState& state = states_[IndexOf(page_number)];
    if (state.stored >= sequence) continue;
    if (state.failed >= sequence) return StoreState::kFailed;
    waiting = true;
  }
  return waiting ? StoreState::kWaiting : StoreState::kStored;
}

std::optional<std::uint32_t> TTXRepository::MillisecondsToNextRetry() const {
  const std::uint32_t now = Clock::Now().TickCount();
  std::optional<std::uint32_t> next;
  for (const std::uint16_t page_number : pending_) {
    const PageState& state = states_[IndexOf(page_number)];
    if (!state.LastFailed() || state.InFlight()) continue;
    const auto left = static_cast<std::int32_t>(state.retry_due - now);
    const std::uint32_t wait = left > 0 ? static_cast<std::uint32_t>(left) : 0;
    if (!next || wait < *next) next = wait;
  }
  return next;
}

void TTXRepository::WaitUntilIdle() {
  writer_.WaitUntilIdle();
  Collect();
}

void TTXRepository::Collect() {
  if (!writer_.HasResults()) return;
  for (const PageFileResult& result : writer_.TakeResults()) Apply(result);
  CheckBackupDone();
}

void TTXRepository::Apply(const PageFileResult& result) {
  if (!InTable(result.page_number)) return;
  const std::size_t index = IndexOf(result.page_number);
  PageState& state = states_[index];
  state.status = result.status;
  if (result.Stored()) {
    state.stored = std::max(state.stored, result.sequence);
    if (result.link_replaced) {
      console_ << "Repository: " << result.path
               << " was a symbolic link; it is replaced by the page file, what it pointed "
                  "at is left alone\n";
    }
    other_files_.erase(OwnName(result.page_number));
    for (const std::string& path : result.removed) {
      console_ << "Repository: removed " << path << ", which held page "
               << LowerHex(result.page_number, 3) << " too\n";
      if (path.size() > directory_.size() && path.compare(0, directory_.size(), directory_) == 0) {
        other_files_.erase(path.substr(directory_.size()));
      }
    }
    for (const auto& [path, error_number] : result.not_removed) {
      LogMessage(msg::kRepositoryDeleteFailed).AddArgument(path).AddArgument(ErrorText(error_number));
    }
    if (state.failures > 0) {
      LogMessage(msg::kRepositoryWrittenAgain, EventType::kInformation, msg::kCategoryRepository)
          .AddArgument(result.path)
          .AddArgument(state.failures);
    }
    state.failures = 0;
    state.pause_ms = 0;
    state.error_number = 0;
  } else {
    ++failed_writes_;
    state.failed = std::max(state.failed, result.sequence);
    // Once per streak, and again when the reason changes: a full disk retried every
    // few seconds would flood the log otherwise.
    if (state.failures == 0 || result.error_number != state.error_number) ReportFailure(result);
    ++state.failures;
    state.error_number = result.error_number;
    state.pause_ms = state.pause_ms == 0 ? kFirstRetryPauseMs
                                         : std::min(state.pause_ms * 2, kMaxRetryPauseMs);
    state.retry_due = Clock::Now().TickCount() + state.pause_ms;
  }
  if (state.stored >= state.changed && is_pending_.test(index)) {
    is_pending_.reset(index);
    std::erase(pending_, result.page_number);
  }
}

void TTXRepository::ReportFailure(const PageFileResult& result) {
  std::uint32_t id = msg::kRepositoryWriteFailed;
  switch (result.status) {
    case PageFileResult::Status::kStored:
      return;
    case PageFileResult::Status::kCannotCreate:
      id = msg::kRepositoryCreateFailed;
      break;
    case PageFileResult::Status::kWriteFailed:
      if (result.error_number == 0) return;  // an empty set: message 4 was emitted
      break;
    case PageFileResult::Status::kDeleteFailed:
      id = msg::kRepositoryDeleteFailed;
      break;
    case PageFileResult::Status::kFolderFailed:
      id = msg::kRepositoryFolderFailed;
      break;
  }
  LogMessage(id).AddArgument(result.path).AddArgument(ErrorText(result.error_number));
}

void TTXRepository::CheckBackupDone() {
  if (!backup_) return;
  for (const auto& [page_number, sequence] : backup_->changes) {
    const PageState& state = states_[IndexOf(page_number)];
    if (state.stored < sequence && state.failed < sequence) return;
  }
  backup_.reset();
  console_ << "done!" << std::endl;
}

bool TTXRepository::FlushPending() {
  Collect();
  // Everything pending, also what waits for its pause after a failure. No writer runs
  // at shutdown; the content is read even if the lock is held.
  const bool locked = carrousel_.Lock();
  SnapshotWhere(
      [](const PageState& state) { return !state.InFlight() || state.handed < state.changed; });
  if (locked) carrousel_.Abort();
  WaitUntilIdle();
  for (const std::uint16_t page_number : pending_) {
    PageState& state = states_[IndexOf(page_number)];
    if (state.named >= state.changed) continue;  // told at an earlier shutdown step
    state.named = state.changed;
    console_ << "Repository: page " << LowerHex(page_number, 3) << " is not stored in "
             << FileName(page_number) << ": "
             << (state.error_number != 0 ? ErrorText(state.error_number) : "nothing to store")
             << "\n";
  }
  return pending_.empty();
}

void TTXRepository::TimeSlice() {
  Collect();
  if (method_ != BackupMethod::kInterval && pending_.empty()) return;
  // A writer between its changes and its commit: its working table is not what is on
  // air, so nothing is taken from it in this pass.
  if (!carrousel_.Lock()) return;
  const std::uint32_t now = Clock::Now().TickCount();
  const auto retry_due = [now](const PageState& state) {
    return state.LastFailed() && !state.InFlight() &&
           static_cast<std::int32_t>(now - state.retry_due) >= 0;
  };
  if (method_ == BackupMethod::kInterval && backup_timer_.expired()) {
    console_ << "Repository Update..." << std::flush;
    StoreReceipt backup;
    for (const std::uint16_t page_number : pending_) {
      backup.changes.emplace_back(page_number, states_[IndexOf(page_number)].changed);
    }
    SnapshotWhere(NotHandedOver);
    if (backup.changes.empty()) {
      console_ << "done!" << std::endl;
    } else {
      backup_ = std::move(backup);
    }
  }
  if (method_ == BackupMethod::kOnChanges) {
    // Changes that no committer handed over, and the failed pages whose pause is over.
    SnapshotWhere([&](const PageState& state) { return NotHandedOver(state) || retry_due(state); });
  } else {
    SnapshotWhere(retry_due);
  }
  carrousel_.Abort();  // nothing was changed: only the lock is given back
  Collect();           // a snapshot may have failed at once
}

void TTXRepository::PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind /*kind*/) {
  // Nothing is written here: the commit that tells us holds up every link until it
  // returns. The committer hands the snapshot over (HandOver), or the next TimeSlice.
  if (method_ == BackupMethod::kNever || !InTable(page_number)) return;
  states_[IndexOf(page_number)].changed = ++sequence_;
  AddPending(page_number);
}

void TTXRepository::AddPending(std::uint16_t page_number) {
  const std::size_t index = IndexOf(page_number);
  if (is_pending_.test(index)) return;
  is_pending_.set(index);
  pending_.push_back(page_number);
}

void TTXRepository::ClearPending() {
  for (const std::uint16_t page_number : pending_) {
    PageState& state = states_[IndexOf(page_number)];
    state.stored = std::max(state.stored, state.changed);
  }
  pending_.clear();
  is_pending_.reset();
}

bool TTXRepository::SetMethod(std::string_view text) {
  if (EqualsIgnoringCase(text, "Never")) {
    method_ = BackupMethod::kNever;
  } else if (EqualsIgnoringCase(text, "Interval")) {
    method_ = BackupMethod::kInterval;
  } else if (EqualsIgnoringCase(text, "On Changes")) {
    method_ = BackupMethod::kOnChanges;
  } else {
    return false;
  }
  return true;
}

std::string_view TTXRepository::MethodText() const {
  switch (method_) {
    case BackupMethod::kNever:
      break;
    case BackupMethod::kOnChanges:
      return "On Changes";
    case BackupMethod::kInterval:
      return "Interval";
  }
  return "Never";
}

bool TTXRepository::SetInterval(std::uint32_t seconds) {
  if (seconds == 0) return false;
  interval_ = seconds;
  backup_timer_.setPeriod(seconds);
  backup_timer_.setDue(Clock::Now().Seconds() + seconds);
  return true;
}

bool TTXRepository::SetInterval(std::string_view text) {
  // Like strtoul: leading white space, an optional "+", digits up to the first other
  // character; too large a number saturates.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  const std::size_t first_digit = i;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(kMax, value * 10 + static_cast<std::uint64_t>(text[i] - '0'));
  }
  if (i == first_digit) return false;
  return SetInterval(static_cast<std::uint32_t>(value));
}

std::string TTXRepository::IntervalText() const {
  if (method_ != BackupMethod::kInterval) return std::string(kNotApplicable);
  return std::to_string(interval_);
}

}  // namespace pagora
