// Whole-file operations: creating a file only when none of that name exists (the log
// file cut draws temporary names with it), deleting and renaming. Any thread may call
// them; paths are byte strings, used as they stand.
#pragma once

#include <string>

namespace pagora {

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

}  // namespace pagora
