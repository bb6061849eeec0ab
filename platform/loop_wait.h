// The main loop's wait between passes. The sockets and serial ports that the main loop
// serves are registered where they are opened (Watch) and forgotten where they are closed
// (Forget); the wait ends as soon as one of them is ready, the main loop's wake event
// (platform/wake_event.h) is raised, the earliest deadline asked for has come, or the
// longest wait has passed. So an idle system sleeps and a client's bytes are served at
// once, without every server being told about the wait.
//
// Threads: Watch and Forget may be called from any thread. A wait covers the descriptors
// that the waiting thread registered itself, so client sockets that other threads of the
// same process open (tools, tests) never end the main loop's wait. WakeBy and Wait belong
// to the waiting thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pagora {

class MainLoopWait {
 public:
  // What a descriptor is waited for; Watch with both when unsent bytes wait.
  static constexpr unsigned kReadable = 1;
  static constexpr unsigned kWritable = 2;

  enum class Result {
    kTimedOut,  // the longest wait or a deadline passed
    kReady,     // a watched descriptor is ready
    kWoken,     // the wake event was raised
  };

  // Registers the descriptor or changes what it is waited for.
  static void Watch(int fd, unsigned events);
  // Forgets the descriptor (before it is closed); unknown descriptors are ignored.
  static void Forget(int fd);
  // Descriptors the calling thread registered.
  static std::size_t Watched();

  // The next wait of the calling thread ends by this tick count at the latest; of several
  // requests the earliest counts. Each wait uses up the requests made before it.
  static void WakeBy(std::uint32_t tick);
  // How long the next wait may last (milliseconds) when it may last at most `longest`:
  // less when a requested deadline comes sooner, 0 when one has passed.
  static std::uint32_t Timeout(std::uint32_t longest);

  // Waits Timeout(longest) at most. A descriptor that was closed without Forget is
  // forgotten here, so that it cannot make every wait return at once. While a test has
  // installed a sleep function (platform/sleep.h), the wait looks once without waiting
  // and then calls that function for the time-out instead of blocking.
  static Result Wait(std::uint32_t longest);
};

}  // namespace pagora
