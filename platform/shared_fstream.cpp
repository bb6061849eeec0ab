#include "platform/shared_fstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pagora {
namespace {

// Opens path with the given flags and takes the lock without waiting; -1 on failure.
// A directory is not a file to open (a Win32 file open refused it too).
int OpenLocked(const std::string& path, int flags, int lock) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return -1;
  }
  int result = 0;
  do {
    result = flock(fd, lock | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The stream opens the very file that was locked, through the descriptor's name under
// /proc, so that a rename of the path between the two opens cannot split them.
std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

void Release(int& fd) {
  if (fd >= 0) ::close(fd);  // closing the descriptor gives up its lock
  fd = -1;
}

}  // namespace

Shared_ifstream::Shared_ifstream(const std::string& path, std::ios::openmode mode) {
  open(path, mode);
}

Shared_ifstream::~Shared_ifstream() {
  close();
}

bool Shared_ifstream::open(const std::string& path, std::ios::openmode mode) {
  if (is_open() || lock_fd_ >= 0) {
    setstate(std::ios::failbit);
    return false;
  }
  lock_fd_ = OpenLocked(path, O_RDONLY, LOCK_SH);
  if (lock_fd_ < 0) {
    setstate(std::ios::failbit);
    return false;
  }
  std::ifstream::open(DescriptorPath(lock_fd_), (mode | std::ios::in) & ~std::ios::out);
  if (!is_open()) {
    Release(lock_fd_);
    return false;
  }
  return true;
}

void Shared_ifstream::close() {
  if (is_open()) std::ifstream::close();
  Release(lock_fd_);
}

Shared_ofstream::Shared_ofstream(const std::string& path, std::ios::openmode mode) {
  open(path, mode);
}

Shared_ofstream::~Shared_ofstream() {
  close();
}

bool Shared_ofstream::open(const std::string& path, std::ios::openmode mode) {
  if (is_open() || lock_fd_ >= 0) {
    setstate(std::ios::failbit);
    return false;
  }
  // Opened without truncation: the file is truncated only once the lock is held.
  lock_fd_ = OpenLocked(path, O_WRONLY | O_CREAT, LOCK_EX);
  if (lock_fd_ < 0) {
    setstate(std::ios::failbit);
    return false;
  }
  std::ofstream::open(DescriptorPath(lock_fd_), (mode | std::ios::out) & ~std::ios::in);
  if (!is_open()) {
    Release(lock_fd_);
    return false;
  }
  return true;
}

void Shared_ofstream::close() {
  if (is_open()) std::ofstream::close();
  Release(lock_fd_);
}

}  // namespace pagora
