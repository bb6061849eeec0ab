// Change events of one folder (Linux inotify), read without blocking: the names of
// the files that were written, moved in or out, or removed since the last read. The
// main loop reads them once a pass, or waits on Descriptor() with its other sources.
// One thread at a time.
#pragma once

#include <string>
#include <vector>

namespace pagora {

class FolderEvents {
 public:
  FolderEvents() = default;
  ~FolderEvents();
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Starts watching the folder; false (errno text in error) when the system refuses,
  // and the caller falls back to looking at the folder now and then.
  bool Open(const std::string& folder, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();
  // The event descriptor (readable when events wait), or -1.
  int Descriptor() const { return fd_; }

  struct Batch {
    std::vector<std::string> changed;  // written and closed, or moved in
    std::vector<std::string> touched;  // written, not yet closed
    std::vector<std::string> gone;     // removed or moved out
    bool overflow = false;             // events were lost: look at the whole folder
    bool folder_gone = false;          // the folder itself was removed or moved
  };
  // What waits now, without blocking; an empty batch when nothing does.
  Batch Read();

 private:
  int fd_ = -1;
};

}  // namespace pagora
