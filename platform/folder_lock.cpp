#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pagora {

FolderLock::~FolderLock() {
  Release();
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      holder_pid_(other.holder_pid_),
      error_(std::move(other.error_)),
      path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    holder_pid_ = other.holder_pid_;
    error_ = std::move(other.error_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void FolderLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FolderLock::Result FolderLock::Acquire(const std::string& folder) {
  Release();
  holder_pid_ = 0;
  error_.clear();
  path_ = folder;
  if (!path_.empty() && path_.back() != '/') path_ += '/';
  path_ += kFileName;
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return Result::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error_number = errno;
    if (error_number == EWOULDBLOCK) {
      char text[32] = {};
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      // strtoll, not base/text.h (platform is beneath base): the id before the newline.
      if (n > 0) holder_pid_ = std::strtoll(text, nullptr, 10);
      ::close(fd);
      return Result::kHeld;
    }
    ::close(fd);
    error_ = std::strerror(error_number);
    return Result::kFailed;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the holder's id cannot be told.
    error_ = std::strerror(errno);
  }
  fd_ = fd;
  return Result::kLocked;
}

}  // namespace pagora
