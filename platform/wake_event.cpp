#include "platform/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace pagora {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::Raise() {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // Fails only when the counter is near its end (it is raised already) or on EINTR,
  // after which the event is raised by someone anyway or the waiter's time-out follows.
  [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

bool WakeEvent::Clear() {
  if (fd_ < 0) return false;
  std::uint64_t count = 0;
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

WakeEvent& MainLoopWakeEvent() {
  static WakeEvent event;
  return event;
}

}  // namespace pagora
