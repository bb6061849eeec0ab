#include "platform/loop_wait.h"

#include <poll.h>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/sleep.h"
#include "platform/wake_event.h"

namespace pagora {
namespace {

struct Registration {
  unsigned events = 0;
  std::thread::id owner;
};

std::mutex g_mutex;

// Never destroyed: sockets closed by static destructors at exit still find it.
std::unordered_map<int, Registration>& Registry() {
  static auto* registry = new std::unordered_map<int, Registration>;
  return *registry;
}

thread_local bool t_deadline_set = false;
thread_local std::uint32_t t_deadline = 0;

// Ticks from now to `tick`, negative when it has passed.
std::int32_t Ahead(std::uint32_t tick, std::uint32_t now) {
  return static_cast<std::int32_t>(TickDiff(tick, now));
}

short PollEvents(unsigned events) {
  short result = 0;
  if (events & MainLoopWait::kReadable) result |= POLLIN;
  if (events & MainLoopWait::kWritable) result |= POLLOUT;
  return result;
}

}  // namespace

void MainLoopWait::Watch(int fd, unsigned events) {
  if (fd < 0) return;
  std::lock_guard lock(g_mutex);
  Registry()[fd] = Registration{events, std::this_thread::get_id()};
}

void MainLoopWait::Forget(int fd) {
  if (fd < 0) return;
  std::lock_guard lock(g_mutex);
  Registry().erase(fd);
}

std::size_t MainLoopWait::Watched() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(g_mutex);
  std::size_t count = 0;
  for (const auto& entry : Registry()) count += entry.second.owner == self ? 1 : 0;
  return count;
}

void MainLoopWait::WakeBy(std::uint32_t tick) {
  const std::uint32_t now = Clock::Now().TickCount();
  if (!t_deadline_set || Ahead(tick, now) < Ahead(t_deadline, now)) t_deadline = tick;
  t_deadline_set = true;
}

std::uint32_t MainLoopWait::Timeout(std::uint32_t longest) {
  if (!t_deadline_set) return longest;
  const std::int32_t ahead = Ahead(t_deadline, Clock::Now().TickCount());
  if (ahead <= 0) return 0;
  return static_cast<std::uint32_t>(ahead) < longest ? static_cast<std::uint32_t>(ahead)
                                                     : longest;
}

MainLoopWait::Result MainLoopWait::Wait(std::uint32_t longest) {
  const std::uint32_t timeout = Timeout(longest);
  t_deadline_set = false;

  // Kept between waits: the loop's descriptors, gathered afresh each time.
  thread_local std::vector<pollfd> fds;
  fds.clear();
  WakeEvent& wake = MainLoopWakeEvent();
  if (wake.Valid()) fds.push_back(pollfd{wake.fd(), POLLIN, 0});
  {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(g_mutex);
    for (const auto& [fd, registration] : Registry()) {
      if (registration.owner == self) fds.push_back(pollfd{fd, PollEvents(registration.events), 0});
    }
  }

  const bool driven = SleepFunctionInstalled();
  // Above INT_MAX poll would wait without end; the loop's waits are far shorter anyway.
  const int poll_timeout = driven ? 0 : static_cast<int>(timeout > 0x7FFFFFFFu ? 0x7FFFFFFFu : timeout);
  const int ready = ::poll(fds.data(), fds.size(), poll_timeout);
  if (ready <= 0) {
    // Nothing ready, or a signal (SIGTERM, SIGINT) ended the wait: the caller reads its
    // running flag next.
    if (driven && ready == 0) Sleep(timeout);
    return Result::kTimedOut;
  }
  Result result = Result::kReady;
  for (const pollfd& entry : fds) {
    if (entry.revents == 0) continue;
    if (wake.Valid() && entry.fd == wake.fd()) {
      wake.Clear();
      result = Result::kWoken;
    } else if (entry.revents & POLLNVAL) {
      Forget(entry.fd);
    }
  }
  return result;
}

}  // namespace pagora
