// How a batch of page files reaches the disk: the repository's writer thread hands
// each batch to a PageFileStore. The system store replaces every file of the batch
// durably (temporary file, flush, rename) and deletes the files of removed page sets,
// then flushes each folder once, so that a batch costs one folder flush however many
// files it holds. A job is stored only when all of that succeeded; the folder flush
// failing fails every job of that folder. Tests put a store in its place that fails as
// a full disk does.
//
// Called on the writer thread only; a store keeps no state between batches unless it
// guards it itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pagora {

// One page file to store: its whole content, or its removal.
struct PageFileJob {
  std::uint16_t page_number = 0;
  std::uint64_t sequence = 0;  // the change of the page that this content belongs to
  std::string path;
  bool remove = false;  // the page set is gone: delete the file (a missing file is fine)
  std::vector<std::uint8_t> bytes;
  // Other files that held this page; removed once this one is stored.
  std::vector<std::string> also_remove;
};

struct PageFileResult {
  enum class Status : std::uint8_t {
    kStored,
    kCannotCreate,  // no temporary file could be made (message 13)
    kWriteFailed,   // writing, flushing or renaming failed (message 16)
    kDeleteFailed,  // the file could not be deleted (message 14)
    kFolderFailed,  // written, but the folder could not be flushed
  };
  std::uint16_t page_number = 0;
  std::uint64_t sequence = 0;
  std::string path;
  Status status = Status::kStored;
  int error_number = 0;         // errno of the step that failed
  bool link_replaced = false;   // a symbolic link stood where the file now is
  std::vector<std::string> removed;  // of also_remove
  std::vector<std::pair<std::string, int>> not_removed;  // with their errno

  bool Stored() const { return status == Status::kStored; }
};

class PageFileStore {
 public:
  virtual ~PageFileStore() = default;
  // Stores the jobs in order and appends one result per job.
  virtual void StoreBatch(std::span<const PageFileJob* const> jobs,
                          std::vector<PageFileResult>& results) = 0;
};

// The folder's own files.
class SystemPageFileStore final : public PageFileStore {
 public:
  void StoreBatch(std::span<const PageFileJob* const> jobs,
                  std::vector<PageFileResult>& results) override;
};

}  // namespace pagora
