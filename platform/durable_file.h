// Replacing a file's whole content so that a crash, a power cut or a full disk never
// leaves it half written: the bytes go to a fresh temporary file beside it, are
// flushed to disk, and the temporary file is renamed over the old one. Until the
// rename the old file is untouched; after it the new content is complete. Used for
// the repository's page files and for the configuration file. Any thread; paths are
// used as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_listing.h"

namespace pagora {

enum class ReplaceResult {
  kDone,
  kCannotCreate,  // no temporary file could be made beside the target (missing folder...)
  kWriteFailed,   // writing, flushing or renaming failed; the old file is as it was
};

// What a symbolic link at the path stands for.
enum class LinkPolicy {
  // The link stays a link: the file it points at is replaced, or created when it does
  // not exist yet (a configuration file kept elsewhere on purpose).
  kFollow,
  // The path is a regular file of its folder: a link there is itself replaced by the
  // new file, and whatever it pointed at is left alone (the repository's page files).
  kReplace,
};

// Details of one replacement for callers that report them.
struct ReplaceDetails {
  int error_number = 0;        // errno of the step that failed
  bool link_replaced = false;  // kReplace found a symbolic link and put a file there
  bool had_old_file = false;   // a regular file stood at the target before
};

// Replaces (or creates) the file at path, handling a symbolic link there as links says.
// An old regular file's permissions (and, where allowed, its owner) carry over to the
// new one; a new file (also one that replaces a link) gets 0666 within the umask. The
// temporary file, named path + ".tmp<pid>.<n>" (of the link's target when followed),
// is removed again on failure.
ReplaceResult ReplaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                 LinkPolicy links = LinkPolicy::kFollow,
                                 ReplaceDetails* details = nullptr);

// Writes a new file at path, where nothing of that name may exist (a link there is
// not followed), with exactly `mode` (fchmod undoes the umask), and flushes its content
// to disk: the first half of a replacement whose caller renames or links the file into
// place itself. kCannotCreate when the file cannot be made; on kWriteFailed it is
// removed again. error_number gets the errno of the step that failed.
ReplaceResult WriteNewFileDurably(const std::string& path, std::string_view content,
                                  std::uint32_t mode, int* error_number = nullptr);

// The same replacement in two halves, for a caller that replaces many files of one
// folder and flushes the folder once for all of them (group commit). StageReplacement
// writes the temporary file and starts its write-back without waiting;
// CommitReplacement waits until the content is on disk and renames it over the
// target. Until the folder is flushed (FlushFolderOf) a crash may still show the old
// file, never a half-written one. A staged file that is not committed has its
// temporary file removed when it is destroyed.
class StagedReplacement {
 public:
  StagedReplacement() = default;
  ~StagedReplacement();
  StagedReplacement(StagedReplacement&& other) noexcept;
  StagedReplacement& operator=(StagedReplacement&& other) noexcept;
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;

  // The file that the rename replaces (the link's target when a link was followed).
  const std::string& Target() const { return target_; }

 private:
  friend ReplaceResult StageReplacement(const std::string&, std::span<const std::uint8_t>,
                                        LinkPolicy, ReplaceDetails*, StagedReplacement&);
  friend void WaitForWriteBack(const StagedReplacement&);
  friend ReplaceResult FlushReplacement(StagedReplacement&, ReplaceDetails*);
  friend ReplaceResult RenameReplacement(StagedReplacement&, ReplaceDetails*);
  void Discard();

  std::string target_;
  std::string temporary_;
  int fd_ = -1;
};

ReplaceResult StageReplacement(const std::string& path, std::span<const std::uint8_t> bytes,
                               LinkPolicy links, ReplaceDetails* details,
                               StagedReplacement& staged);
// Waits until the staged content has been written out (not yet flushed to the disk).
// Done for every staged file first, the flushes that follow find their data written
// and the file system commits the files of a batch together instead of one by one.
void WaitForWriteBack(const StagedReplacement& staged);
// Flushes the staged content to the disk and renames it over the target: kWriteFailed
// when flushing or renaming failed (the target is as it was). A batch flushes all its
// files first (FlushReplacement) and renames them afterwards (RenameReplacement).
ReplaceResult CommitReplacement(StagedReplacement& staged, ReplaceDetails* details = nullptr);
ReplaceResult FlushReplacement(StagedReplacement& staged, ReplaceDetails* details = nullptr);
ReplaceResult RenameReplacement(StagedReplacement& staged, ReplaceDetails* details = nullptr);

// Flushes the folder that holds path, so that renames and deletions in it survive a
// power cut. 0, or the errno of the failed open or flush.
int FlushFolderOf(const std::string& path);

// The temporary files of ReplaceFileDurably that a crash left behind: in the folder of
// pattern_path (as ListDirectory takes it), regular files whose names match the rest
// of pattern_path followed by ".tmp<pid>.<n>", and whose process no longer runs or is
// this one. Removes them and appends their paths to removed. Call it before this
// process writes there (at start-up): a temporary file of this process id is taken as
// left over from an earlier process of the same id. False when the folder cannot be
// listed.
bool RemoveStaleTemporaryFiles(std::string_view pattern_path, MatchCase match_case,
                               std::vector<std::string>& removed);

}  // namespace pagora
