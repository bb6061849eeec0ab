#include "platform/unique_fd.h"

#include <unistd.h>

namespace pagora {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  const int fd = Release();
  return ::close(fd) == 0;
}

}  // namespace pagora
