// Keeps a folder of .tti files on air: each Scan looks at the folder once, writes the
// page sets of files that are new or have changed, and removes the pages of files that
// have gone (or that a changed file no longer holds), unless another file in the folder
// still brings that page.
//
// A file counts as changed when its modification time or size differs from the last
// look. Its pages are written only once two looks in a row see the same time and size,
// so that a file still being written is not sent half done. A file that cannot be read
// keeps its pages on air as they were. A write the server refuses is reported and tried
// again only when the file changes, except a refusal for a busy carousel (99), which is
// tried again at the next look.
//
// The caller drives the looks (pagoctl at its --interval, a test directly). One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include "tools/pagoctl/page_client.h"

namespace pagora {

class FolderWatch {
 public:
  struct Counts {
    int written = 0;
    int removed = 0;
    int refused = 0;
    int unreadable = 0;
  };

  // Progress lines (one per page) go to `progress` unless quiet.
  FolderWatch(std::string directory, PageClient& client, std::ostream& progress, bool quiet);

  // One look at the folder. False when the connection was lost (or the folder cannot be
  // read: reported, then the next look tries again and this returns true).
  bool Scan();
  const Counts& Totals() const { return totals_; }

 private:
  struct Stamp {
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct WatchedFile {
    Stamp seen;  // at the last look
    bool seen_valid = false;
    Stamp done;  // what went on air (or was given up on)
    bool done_valid = false;
    bool retry = false;             // the last write met a busy carousel
    std::set<std::uint32_t> pages;  // on air from this file
  };

  bool Apply(const std::string& name, WatchedFile& file);
  bool RemovePages(const std::string& from, const std::set<std::uint32_t>& pages);
  bool ProvidedElsewhere(const std::string& name, std::uint32_t page) const;
  void Line(const std::string& text);

  std::string directory_;
  PageClient& client_;
  std::ostream& progress_;
  bool quiet_;
  std::map<std::string, WatchedFile> files_;
  bool listing_failed_ = false;
  Counts totals_;
};

}  // namespace pagora
