#include "platform/folder_events.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pagora {

FolderEvents::~FolderEvents() {
  Close();
}

void FolderEvents::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FolderEvents::Open(const std::string& folder, std::string& error) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                  IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                  IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd_, folder.c_str(), kMask) < 0) {
    error = std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

FolderEvents::Batch FolderEvents::Read() {
  Batch batch;
  if (fd_ < 0) return batch;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t length = ::read(fd_, buffer, sizeof buffer);
    if (length <= 0) break;  // EAGAIN: nothing more waits
    for (ssize_t at = 0; at < length;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const std::string name =
          event.len > 0 ? std::string(buffer + at + sizeof event) : std::string();
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) batch.overflow = true;
      if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        batch.folder_gone = true;
      }
      if (name.empty()) continue;
      if ((event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0) batch.changed.push_back(name);
      if ((event.mask & (IN_MODIFY | IN_CREATE | IN_ATTRIB)) != 0) batch.touched.push_back(name);
      if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) batch.gone.push_back(name);
    }
  }
  return batch;
}

}  // namespace pagora
