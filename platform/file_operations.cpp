#include "platform/file_operations.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace pagora {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

bool WriteAll(int fd, std::string_view text) {
  return WriteAll(fd, std::span<const std::uint8_t>(
                          reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

CreateResult CreateFileExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
  close(fd);
  return CreateResult::kCreated;
}

DeleteResult DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) == 0) return DeleteResult::kDeleted;
  return errno == ENOENT ? DeleteResult::kMissing : DeleteResult::kFailed;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

ReadResult ReadRegularFile(const std::string& path, std::size_t max_size,
                           std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {ReadStatus::kFailed, errno};
  if (!S_ISREG(info.st_mode)) return {ReadStatus::kNotRegular, 0};
  if (static_cast<std::uint64_t>(info.st_size) > max_size) return {ReadStatus::kTooLarge, 0};

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {ReadStatus::kFailed, errno};
  ReadResult result{ReadStatus::kRead, 0};
  // The name may have been swapped for something else between stat and open.
  if (::fstat(fd, &info) != 0) {
    result = {ReadStatus::kFailed, errno};
  } else if (!S_ISREG(info.st_mode)) {
    result = {ReadStatus::kNotRegular, 0};
  } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    result = errno == EWOULDBLOCK ? ReadResult{ReadStatus::kLocked, 0}
                                  : ReadResult{ReadStatus::kFailed, errno};
  } else {
    // Up to one byte past the bound, so that a file grown since fstat is seen as too
    // large rather than cut.
    const std::size_t limit = max_size == SIZE_MAX ? max_size : max_size + 1;
    bytes.resize(std::min(limit, static_cast<std::size_t>(info.st_size) + 1));
    std::size_t have = 0;
    for (;;) {
      if (have == bytes.size()) {
        if (bytes.size() >= limit) break;
        bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
      }
      const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (got < 0) {
        if (errno == EINTR) continue;
        result = {ReadStatus::kFailed, errno};
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    if (result.status == ReadStatus::kRead && have > max_size) result = {ReadStatus::kTooLarge, 0};
  }
  ::close(fd);  // gives up the lock
  if (result.status != ReadStatus::kRead) bytes.clear();
  return result;
}

}  // namespace pagora
