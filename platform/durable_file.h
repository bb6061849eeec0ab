// Replacing a file's whole content so that a crash, a power cut or a full disk never
// leaves it half written: the bytes go to a fresh temporary file beside it, are
// flushed to disk, and the temporary file is renamed over the old one. Until the
// rename the old file is untouched; after it the new content is complete. Used for
// the repository's page files and for the configuration file. Any thread; paths are
// used as they stand.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pagora {

enum class ReplaceResult {
  kDone,
  kCannotCreate,  // no temporary file could be made beside the target (missing folder...)
  kWriteFailed,   // writing, flushing or renaming failed; the old file is as it was
};

// Replaces (or creates) the file at path. A symbolic link stays a link: the file it
// points at is replaced, or created when it does not exist yet. An old regular file's permissions
// (and, where allowed, its owner) carry over to the new one; a new file gets 0666 within the umask.
// The temporary file, named path + ".tmp<pid>.<n>", is removed again on failure.
ReplaceResult ReplaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace pagora
