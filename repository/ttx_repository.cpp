#include "repository/ttx_repository.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ios>
#include <limits>

#include "app/log_message.h"
#include "platform/clock.h"
#include "platform/directory_listing.h"
#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "platform/shared_fstream.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "ttxnet/ttx_page_file.h"

namespace pagora {
namespace {

constexpr std::string_view kFilePattern = "Page???.ttx";

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%03x", static_cast<unsigned>(value));
  return text;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The spelling the repository writes: "Page", three lowercase hex digits, ".ttx".
bool IsWrittenSpelling(std::string_view name) {
  if (name.size() != kFilePattern.size() || name.substr(0, 4) != "Page" ||
      name.substr(7) != ".ttx") {
    return false;
  }
  return std::all_of(name.begin() + 4, name.begin() + 7,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

TTXRepository::TTXRepository(TTXCarrousel& carrousel, std::ostream& console)
    : carrousel_(carrousel), console_(console) {
  carrousel_.AddNotify(this);
}

TTXRepository::~TTXRepository() {
  FlushPending();
  carrousel_.RemoveNotify(this);
}

std::string TTXRepository::FileName(std::string_view directory, std::uint32_t page_number) {
  std::string name(directory);
  name += "Page";
  name += Hex(page_number);
  name += ".ttx";
  return name;
}

bool TTXRepository::ReadAll() {
  if (!carrousel_.Lock()) return false;  // carousel in use (1000): nothing is read

  // Names are matched without regard to case, as the Win32 directory search did, so
  // that files brought from there are found. Linux keeps "PAGE1A0.TTX" and the
  // "Page1a0.ttx" that a backup writes apart; the files in the written spelling are
  // read last, so that what the repository wrote itself wins.
  std::vector<std::string> names;
  bool all_read =
      ListDirectory(directory_ + std::string(kFilePattern), names, MatchCase::kIgnoreCase);
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& name) { return !IsWrittenSpelling(name); });
  for (const std::string& name : names) {
    if (!IsWrittenSpelling(name)) {
      console_ << "Warning: repository file " << name
               << " is not spelt Page???.ttx with lowercase digits; its page is backed up "
                  "to a file of that spelling\n";
    }
    if (!ReadPageFile(directory_ + name)) all_read = false;
  }
  carrousel_.Commit();  // the listeners hear of every page; "Never" ignores them
  ClearPending();
  return all_read;
}

bool TTXRepository::ReadPageFile(const std::string& file_name) {
  Shared_ifstream in;
  if (!in.open(file_name, std::ios::in | std::ios::binary)) {
    LogMessage(msg::kRepositoryOpenFailed).AddArgument(file_name);
    return false;
  }
  MultiTTXTransmitPage set;
  if (!TTXReadPageSet(in, set)) {
    LogMessage(msg::kRepositoryReadFailed).AddArgument(file_name);
    return false;
  }
  // The page number the set carries decides, not the file name.
  const std::uint32_t page_number = set.PageNumber();
  const int result = carrousel_.WritePageSet(set, page_number);
  if (result != TTXCarrousel::kDone) {
    // 1 (illegal page number) or 4 (page is empty), named by file and page number.
    LogMessage(static_cast<std::uint32_t>(result))
        .AddArgument(file_name)
        .AddArgument(Hex(page_number));
    return false;
  }
  return true;
}

bool TTXRepository::WritePageFile(std::uint32_t page_number) {
  if (page_number < TTXCarrousel::kFirstPage ||
      page_number >= TTXCarrousel::kFirstPage + TTXCarrousel::kTableSize) {
    return false;
  }
  const std::string file_name = FileName(page_number);
  // The content as the carousel holds it (links of X/27/0 relative to the page's own
  // magazine, as on air), so that reading the file back restores it unchanged. The
  // working table is the writer's thread's own between commits and equals the
  // published one after each commit.
  const CarrouselPageSet* set =
      carrousel_.WorkingTable().Entry(page_number - TTXCarrousel::kFirstPage);
  if (set != nullptr) {
    if (set->Empty()) {
      LogMessage(msg::kPageIsEmpty).AddArgument(file_name).AddArgument(Hex(page_number));
      return false;
    }
    const std::vector<std::uint8_t> bytes = TTXEncodePageFile(*set);
    switch (ReplaceFileDurably(file_name, bytes)) {
      case ReplaceResult::kDone:
        return true;
      case ReplaceResult::kCannotCreate:
        LogMessage(msg::kRepositoryCreateFailed).AddArgument(file_name);
        return false;
      case ReplaceResult::kWriteFailed:
        LogMessage(msg::kRepositoryWriteFailed).AddArgument(file_name);
        return false;
    }
    return false;
  }
  if (DeleteFile(file_name) == DeleteResult::kFailed) {
    LogMessage(msg::kRepositoryDeleteFailed).AddArgument(file_name);
    return false;
  }
  return true;  // deleted, or already gone
}

void TTXRepository::FlushPending() {
  // Taken out first: a failed write is not retried until the page changes again.
  const std::vector<std::uint16_t> pages = std::move(pending_);
  ClearPending();
  for (const std::uint16_t page_number : pages) WritePageFile(page_number);
}

void TTXRepository::TimeSlice() {
  if (method_ != BackupMethod::kInterval || !backup_timer_.expired()) return;
  console_ << "Repository Update..." << std::flush;
  FlushPending();
  console_ << "done!" << std::endl;
}

void TTXRepository::PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind /*kind*/) {
  switch (method_) {
    case BackupMethod::kNever:
      break;
    case BackupMethod::kOnChanges:
      WritePageFile(page_number);
      break;
    case BackupMethod::kInterval:
      AddPending(page_number);
      break;
  }
}

void TTXRepository::AddPending(std::uint16_t page_number) {
  const std::uint32_t index = page_number - TTXCarrousel::kFirstPage;
  if (page_number < TTXCarrousel::kFirstPage || index >= is_pending_.size() ||
      is_pending_.test(index)) {
    return;
  }
  is_pending_.set(index);
  pending_.push_back(page_number);
}

void TTXRepository::ClearPending() {
  pending_.clear();
  is_pending_.reset();
}

bool TTXRepository::SetMethod(std::string_view text) {
  if (EqualIgnoringCase(text, "Never")) {
    method_ = BackupMethod::kNever;
  } else if (EqualIgnoringCase(text, "Interval")) {
    method_ = BackupMethod::kInterval;
  } else if (EqualIgnoringCase(text, "On Changes")) {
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
