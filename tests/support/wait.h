// Waiting in tests for what can be seen: a flag another thread sets, a reply, a line.
// Real time (steady clock): the limits bound a test that would otherwise hang, they
// measure nothing.
#pragma once

#include <chrono>
#include <thread>

namespace pagora::test_support {

inline constexpr std::chrono::milliseconds kWaitLimit{20'000};

// Calls step() and pauses until done() holds or limit has passed; returns done(). A
// pause of zero yields the processor instead of sleeping (a step that polls sockets).
template <typename Done, typename Step>
bool PollUntil(Done&& done, Step&& step, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    step();
    if (pause.count() == 0) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  return true;
}

// Until done() holds (another thread makes it so) or limit has passed; returns done().
template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
  return PollUntil(done, [] {}, limit);
}

}  // namespace pagora::test_support
