// Whole-file operations: creating a file only when none of that name exists (the log
// file cut draws temporary names with it), deleting, renaming, and reading a regular
// file whole within a size bound. Any thread may call them; paths are byte strings,
// used as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

// Writes every byte to the descriptor, going on after a signal interrupts a write or
// after a short write. False when a write fails (errno says why) or writes nothing.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes);
bool WriteAll(int fd, std::string_view text);

enum class CreateResult {
  kCreated,
  kExists,  // a file (or anything else) of that name exists: draw another name
  kFailed,  // any other failure, such as a missing or read-only directory
};

// Creates an empty file, readable and writable (subject to the umask), when nothing of
// that name exists. The check and the creation are one step (O_EXCL).
CreateResult CreateFileExclusive(const std::string& path);

enum class DeleteResult {
  kDeleted,
  kMissing,  // there was no such file: no error for callers that only want it gone
  kFailed,
};

DeleteResult DeleteFile(const std::string& path);

// Renames a file. An existing file of the new name is replaced in the same step (where
// Win32 refused the rename; callers that delete the target first work the same).
bool RenameFile(const std::string& from, const std::string& to);

enum class ReadStatus {
  kRead,
  kFailed,      // stat, open or read failed: error_number says why (ENOENT: missing)
  kNotRegular,  // a folder, FIFO, device or socket: never opened for reading
  kTooLarge,    // more than the bound; nothing beyond the bound was read
  kLocked,      // a writer holds the file's exclusive lock (Shared_ofstream)
};

struct ReadResult {
  ReadStatus status = ReadStatus::kFailed;
  int error_number = 0;  // errno of kFailed
};

// Reads a whole regular file of at most max_size bytes into bytes (replaced). The type
// is checked before opening (a FIFO or device would block or never end) and again on
// the opened file; the file is opened non-blocking and read no further than the bound,
// so no file stalls or floods the caller. Symbolic links are followed. Takes the
// shared advisory lock that Shared_ifstream takes, without waiting.
ReadResult ReadRegularFile(const std::string& path, std::size_t max_size,
                           std::vector<std::uint8_t>& bytes);

}  // namespace pagora
