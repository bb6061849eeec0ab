// The watch folder ([Repository] Watch Folder): a folder of .tti page files kept on
// air. Start reads every .tti file into the carousel; from then on TimeSlice follows the
// folder: a file written and closed (or moved in) is read again and its page sets
// replace what is on air, a new file adds its page sets, a removed file removes the
// page sets it brought. A file that cannot be read is reported once (message 4161, with
// the line) and its pages stay on air as they were.
//
// Pages go through the carousel as any editorial write does: under the writer lock,
// committed, so that the repository stores them, the monitor shows them and the page
// changes are logged (messages 2010-2012 naming the file). A page that an editorial
// write changed after the folder last wrote it stays when its file is removed; the file
// wins again at its next change.
//
// Changes come from inotify, read without blocking (Descriptor() for a loop that waits
// on descriptors); without inotify the folder is listed every kPollMs. A file written
// but not yet closed is taken once it has been quiet for kSettleMs. Files are read on
// the main thread, regular files only, non-blocking, at most kTTXPageFileMaxSize bytes.
//
// Main thread only: Start during start-up, TimeSlice from the main loop, PageChanged
// from the carousel's commit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/folder_events.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {

class TTIFolder final : public TTXCarrousel::CarrouselNotify {
 public:
  static constexpr std::uint32_t kSettleMs = 100;
  static constexpr std::uint32_t kPollMs = 250;

  explicit TTIFolder(TTXCarrousel& carrousel);
  ~TTIFolder() override;
  TTIFolder(const TTIFolder&) = delete;
  TTIFolder& operator=(const TTIFolder&) = delete;

  // Reads every .tti file of the folder into the carousel and starts following it.
  // False when the folder cannot be listed (message 4163); it is looked at again in
  // every kPollMs. use_events false looks at it every kPollMs from the start.
  bool Start(std::string folder, bool use_events = true);
  // Once per main-loop pass: takes the changes that wait, never blocking.
  void TimeSlice();
  // The inotify descriptor, readable when changes wait; -1 while the folder is polled.
  int Descriptor() const { return events_.Descriptor(); }
  const std::string& Folder() const { return folder_; }
  // Page numbers on air from the folder's files.
  std::size_t PageCount() const;

  void PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) override;

  // How many .tti files the folder holds (0 when it cannot be listed).
  static std::size_t CountTTIFiles(const std::string& folder);

 private:
  struct Stamp {
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  struct WatchedFile {
    std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;  // as on air from this file
    Stamp applied;         // of the content read last (taken or refused)
    bool applied_valid = false;
    Stamp seen;            // polling: the stamp of the last look
    bool due = false;
    std::uint32_t due_at = 0;
  };

  void MarkDue(const std::string& name, std::uint32_t delay_ms);
  // Lists the folder: new and changed files become due, missing ones are removed.
  void Rescan(bool settle_by_looks);
  // Reads one file again (or removes its pages when it is gone). False when the
  // carousel was busy: try again at the next pass.
  bool Apply(const std::string& name);
  bool RemoveFile(const std::string& name);
  // Writes the sets under one writer lock; removed pages go too. False when busy.
  bool Write(const std::string& name, const std::vector<const MultiTTXTransmitPage*>& sets,
             const std::set<std::uint32_t>& removed);
  // The file that brings a page besides `except`: the last in name order.
  const MultiTTXTransmitPage* OtherSource(std::uint32_t page, const std::string& except) const;

  TTXCarrousel& carrousel_;
  FolderEvents events_;
  std::string folder_;
  std::map<std::string, WatchedFile> files_;
  // Pages an editorial write changed since this folder last wrote them.
  std::set<std::uint32_t> taken_over_;
  const std::string* committing_ = nullptr;  // the file whose write is being committed
  std::uint32_t next_poll_ = 0;
  bool listing_failed_ = false;
};

}  // namespace pagora
