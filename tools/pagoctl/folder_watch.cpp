#include "tools/pagoctl/folder_watch.h"

#include <system_error>
#include <utility>
#include <vector>

#include "tools/pagoctl/answer_text.h"
#include "tools/pagoctl/page_files.h"
#include "ttxnet/ttx_replies.h"
#include "ttxnet/ttx_write_flags.h"

namespace pagora {

FolderWatch::FolderWatch(std::string directory, PageClient& client, std::ostream& progress,
                         bool quiet)
    : directory_(std::move(directory)), client_(client), progress_(progress), quiet_(quiet) {}

void FolderWatch::Line(const std::string& text) {
  if (!quiet_) progress_ << text << "\n" << std::flush;
}

bool FolderWatch::ProvidedElsewhere(const std::string& name, std::uint32_t page) const {
  for (const auto& [other, file] : files_) {
    if (other != name && file.pages.count(page) != 0) return true;
  }
  return false;
}

bool FolderWatch::RemovePages(const std::string& from, const std::set<std::uint32_t>& pages) {
  for (const std::uint32_t page : pages) {
    if (ProvidedElsewhere(from, page)) continue;
    const ClientAnswer answer = client_.DeletePageSet(page);
    if (answer.kind != ClientAnswer::Kind::kReply) {
      Line("watch: page " + PageText(page) + " (" + from + " gone): " + AnswerText(answer));
      return false;
    }
    // A page that is no longer there is as good as removed.
    if (answer.code == kTTXResultOk || answer.code == kTTXResultPageDoesNotExist) {
      ++totals_.removed;
      Line("watch: page " + PageText(page) + " removed (" + from + " gone)");
    } else {
      ++totals_.refused;
      Line("watch: page " + PageText(page) + " not removed: " + AnswerText(answer));
    }
  }
  return true;
}

bool FolderWatch::Apply(const std::string& name, WatchedFile& file) {
  const std::string path = (std::filesystem::path(directory_) / name).string();
  PageFileContent content = LoadPageFile(path);
  for (const std::string& w : content.warnings) Line("watch: " + name + ": " + w);
  file.done = file.seen;
  file.done_valid = true;
  file.retry = false;
  if (!content.ok) {
    ++totals_.unreadable;
    Line("watch: " + name + " " + content.error + "; its pages stay as they were");
    return true;
  }
  std::set<std::uint32_t> now_on_air;
  std::set<std::uint32_t> in_file;
  for (const auto& set : content.sets) {
    const std::uint32_t page = set->PageNumber();
    in_file.insert(page);
    const ClientAnswer answer = client_.WritePageSet(*set, page, WriteFlags::kInclude);
    if (answer.kind != ClientAnswer::Kind::kReply) {
      Line("watch: page " + PageText(page) + " from " + name + ": " + AnswerText(answer));
      return false;
    }
    if (answer.code == kTTXResultOk) {
      ++totals_.written;
      now_on_air.insert(page);
      Line("watch: page " + PageText(page) + " from " + name + " written, " +
           std::to_string(set->Count()) + " subpage" + (set->Count() == 1 ? "" : "s"));
    } else {
      ++totals_.refused;
      if (answer.code == kTTXResultInternalError) file.retry = true;
      // What was on air from an earlier version of the file stays.
      if (file.pages.count(page) != 0) now_on_air.insert(page);
      Line("watch: page " + PageText(page) + " from " + name + " refused: " + AnswerText(answer));
    }
  }
  // Pages the file held before and holds no more.
  std::set<std::uint32_t> dropped;
  for (const std::uint32_t page : file.pages) {
    if (in_file.count(page) == 0) dropped.insert(page);
  }
  file.pages = std::move(now_on_air);
  return RemovePages(name, dropped);
}

bool FolderWatch::Scan() {
  std::error_code ec;
  std::map<std::string, Stamp> present;
  std::filesystem::directory_iterator it(directory_, ec);
  if (ec) {
    if (!listing_failed_) Line("watch: " + directory_ + " cannot be read: " + ec.message());
    listing_failed_ = true;
    return true;
  }
  listing_failed_ = false;
  for (const auto& entry : it) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!IsTTIName(name)) continue;
    Stamp stamp;
    stamp.time = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    stamp.size = entry.file_size(entry_ec);
    if (entry_ec) continue;
    present.emplace(name, stamp);
  }

  // Files that have gone: their pages go too.
  std::vector<std::string> gone;
  for (const auto& [name, file] : files_) {
    if (present.count(name) == 0) gone.push_back(name);
  }
  for (const std::string& name : gone) {
    const std::set<std::uint32_t> pages = std::move(files_[name].pages);
    files_.erase(name);
    if (!RemovePages(name, pages)) return false;
  }

  for (const auto& [name, stamp] : present) {
    WatchedFile& file = files_[name];
    const bool settled = file.seen_valid && file.seen == stamp;
    file.seen = stamp;
    file.seen_valid = true;
    if (!settled) continue;  // new or still changing: look again next time
    if (file.done_valid && file.done == stamp && !file.retry) continue;
    if (!Apply(name, file)) return false;
  }
  return true;
}

}  // namespace pagora
