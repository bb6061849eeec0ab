// Base class of an object that owns one worker thread: the generator interface runs the
// card's field loop on it. start(), stop() and the destructor are called by the owning
// thread (the main thread); run() is the body on the worker; stopRequested() is what the
// body polls; running() may be read from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/semaphore.h"

namespace pagora {

enum class ThreadPriority {
  kNormal,
  // Real-time (SCHED_FIFO, highest priority) where the system permits it; where it is
  // refused the thread runs at normal priority after one warning on stderr.
  kHighest,
};

// Lowers the calling thread's scheduling priority (nice 10) so that it takes the
// processor only when the threads that serve the air and the links leave it: a
// background writer. False when the system refused.
bool LowerCurrentThreadPriority();

class Thread {
 public:
  Thread() = default;
  // A derived class must stop its thread in its own destructor: by the time this one
  // runs, the derived part that run() works on is gone. See thread.cpp for what happens
  // when the body is still running here.
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Begins the worker thread with a stack of at least the given size in bytes (0: the
  // system default; smaller sizes are raised to 1 MiB, see thread.cpp). False when a
  // thread is running, when another start or stop is in progress, when the object was
  // stopped before (it is not started again), or when the system refuses the thread.
  bool start(std::size_t stack_size, ThreadPriority priority = ThreadPriority::kNormal);

  // Asks the body to return and waits up to the given milliseconds (kWaitForever: no
  // limit) for it. True when no thread runs or the body returned in time; false on
  // time-out or when another start or stop is in progress.
  bool stop(std::uint32_t milliseconds);

  bool stopRequested() const { return stop_request_.load(std::memory_order_acquire); }
  // A thread has been started and its body has not returned yet.
  bool running() const;

  // POSIX threads cannot be suspended or resumed from outside; both report failure.
  bool suspend() { return false; }
  bool resume() { return false; }

 protected:
  // The thread body. It polls stopRequested() and returns when it is set.
  virtual void run() = 0;

 private:
  static void* Entry(void* self);
  bool Create(std::size_t stack_size, ThreadPriority priority);
  void JoinFinished();

  Semaphore state_lock_{1, 1};     // held during start and stop
  Semaphore run_semaphore_{1, 1};  // held while the body runs
  std::atomic<bool> stop_request_{false};

  mutable std::mutex handle_mutex_;
  bool running_ = false;  // guarded by handle_mutex_: the body has not returned yet

  // The system thread, kept until it is joined. Touched only by start, stop and the
  // destructor (under the state lock), never by the worker itself.
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace pagora
