// Sleeping the calling thread. The main loop ends each pass with a sleep and the
// generator thread waits between card polls; any thread may call these.
// Tests may install a sleep function (for instance one that advances a ManualClock)
// so that code which sleeps can be driven without real time passing.
#pragma once

#include <cstdint>

namespace pagora {

// Sleeps for the given milliseconds; 0 gives up the rest of the time slice.
void Sleep(std::uint32_t milliseconds);

// The function Sleep() calls instead of the system sleep; nullptr restores the system
// sleep. Returns the previously installed function (nullptr for the system sleep).
using SleepFunction = void (*)(std::uint32_t milliseconds);
SleepFunction InstallSleepFunction(SleepFunction function);
// True while a sleep function is installed (time is driven by a test).
bool SleepFunctionInstalled();

// Installs a sleep function for the lifetime of the object (tests).
class ScopedSleepFunction {
 public:
  explicit ScopedSleepFunction(SleepFunction function)
      : previous_(InstallSleepFunction(function)) {}
  ~ScopedSleepFunction() { InstallSleepFunction(previous_); }
  ScopedSleepFunction(const ScopedSleepFunction&) = delete;
  ScopedSleepFunction& operator=(const ScopedSleepFunction&) = delete;

 private:
  SleepFunction previous_;
};

}  // namespace pagora
