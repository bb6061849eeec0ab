// An event that other threads raise to end the main loop's wait at once: the generator
// thread when it has let go of pages the main loop must free, the monitor, the
// repository's writer when a write has completed. Raise may be called from any thread
// (it is one write(2), safe in a signal handler too); Clear and the descriptor belong to
// the thread that waits.
#pragma once

namespace pagora {

class WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  // False when the system gave no descriptor: Raise then does nothing and the waiter
  // falls back on its time-out.
  bool Valid() const { return fd_ >= 0; }
  void Raise();
  // Takes the raises made since the last Clear; true when there was at least one.
  bool Clear();
  // Readable while raised.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The event the main loop waits on (MainLoopWait).
WakeEvent& MainLoopWakeEvent();

}  // namespace pagora
