#include "platform/sleep.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>

namespace pagora {
namespace {

std::atomic<SleepFunction> g_sleep_function{nullptr};

void SystemSleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec remaining{};
  remaining.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  remaining.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  // A signal (SIGTERM, SIGINT) interrupts the sleep; sleep the rest so that callers
  // see the time they asked for. The running flag is read by the caller afterwards.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace

void Sleep(std::uint32_t milliseconds) {
  const SleepFunction function = g_sleep_function.load(std::memory_order_acquire);
  if (function != nullptr) {
    function(milliseconds);
  } else {
    SystemSleep(milliseconds);
  }
}

bool SleepFunctionInstalled() {
  return g_sleep_function.load(std::memory_order_acquire) != nullptr;
}

SleepFunction InstallSleepFunction(SleepFunction function) {
  return g_sleep_function.exchange(function, std::memory_order_acq_rel);
}

}  // namespace pagora
