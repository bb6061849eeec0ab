#include "platform/thread.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace pagora {
namespace {

// A Win32 thread commits the stack size it is given but may grow to the 1 MiB
// reservation of the program file; a pthread stack is fixed at its size, and the C
// library also places the thread's static TLS in it. The size given (30000 bytes for
// the generator thread) is therefore taken as a lower bound: the stack is at least
// 1 MiB, at least the system minimum (PTHREAD_STACK_MIN, above 30000 on some systems)
// and a whole number of pages. Untouched pages cost no memory.
constexpr std::size_t kStackFloor = std::size_t{1} << 20;

std::size_t EffectiveStackSize(std::size_t requested) {
  std::size_t size = std::max(requested, kStackFloor);
  const long minimum = sysconf(_SC_THREAD_STACK_MIN);
  if (minimum > 0) size = std::max(size, static_cast<std::size_t>(minimum));
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto page_size = static_cast<std::size_t>(page);
    size = (size + page_size - 1) / page_size * page_size;
  }
  return size;
}

std::atomic_flag g_priority_warning_given = ATOMIC_FLAG_INIT;

void WarnRealTimeRefused(int error) {
  if (g_priority_warning_given.test_and_set()) return;
  std::fprintf(stderr,
               "Warning: real-time scheduling refused (error %d); the thread runs at normal "
               "priority\n",
               error);
}

}  // namespace

Thread::~Thread() {
  // Win32 terminated a body still running here. A POSIX thread cannot be ended safely
  // from outside in C++ (pthread_cancel skips or throws through the body's cleanup),
  // and detaching it would leave it running on a destroyed object. So the stop request
  // stays set and the destructor waits for the body to return.
  if (running()) {
    std::fputs(
        "Warning: a thread is still running while its object is destroyed; waiting "
        "for it to end\n",
        stderr);
    stop_request_.store(true, std::memory_order_release);
    run_semaphore_.wait(kWaitForever);
  }
  JoinFinished();
}

bool Thread::running() const {
  std::lock_guard lock(handle_mutex_);
  return running_;
}

bool Thread::start(std::size_t stack_size, ThreadPriority priority) {
  if (running()) return false;
  // start and stop exclude each other without blocking: a concurrent call fails.
  if (!state_lock_.wait(0)) return false;
  bool started = false;
  // The run semaphore stays with a stopper after a successful stop, so an object
  // whose thread was stopped cannot be started again.
  if (run_semaphore_.valid() && run_semaphore_.wait(0)) {
    stop_request_.store(false, std::memory_order_release);
    JoinFinished();  // a previous body that returned by itself
    started = Create(stack_size, priority);
    if (!started) run_semaphore_.release(1);
  }
  state_lock_.release(1);
  return started;
}

bool LowerCurrentThreadPriority() {
  // On Linux the nice value belongs to the thread named by its id.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) == 0;
}

bool Thread::Create(std::size_t stack_size, ThreadPriority priority) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool ok = true;
  if (stack_size != 0) {
    ok = pthread_attr_setstacksize(&attributes, EffectiveStackSize(stack_size)) == 0;
  }
  if (ok && priority == ThreadPriority::kHighest) {
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // When the attributes themselves are refused, the thread runs at normal priority.
    if (pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED) != 0 ||
        pthread_attr_setschedpolicy(&attributes, SCHED_FIFO) != 0 ||
        pthread_attr_setschedparam(&attributes, &parameters) != 0) {
      pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    }
  }
  if (ok) {
    // Held across the creation so that the new thread's end, which clears running_,
    // comes after running_ is set here.
    std::lock_guard lock(handle_mutex_);
    int result = pthread_create(&thread_, &attributes, &Thread::Entry, this);
    if (result == EPERM && priority == ThreadPriority::kHighest) {
      // Without the right to real-time scheduling: a thread at normal priority still
      // keeps the system on air, a thread that was not started would not.
      WarnRealTimeRefused(result);
      pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
      result = pthread_create(&thread_, &attributes, &Thread::Entry, this);
    }
    ok = result == 0;
    if (ok) {
      joinable_ = true;
      running_ = true;
    }
  }
  pthread_attr_destroy(&attributes);
  return ok;
}

void* Thread::Entry(void* self) {
  auto* thread = static_cast<Thread*>(self);
  thread->run();
  {
    std::lock_guard lock(thread->handle_mutex_);
    thread->running_ = false;
    thread->stop_request_.store(false, std::memory_order_release);
  }
  // The last touch of the object: a stopper waiting for this may destroy it at once.
  thread->run_semaphore_.release(1);
  return nullptr;
}

bool Thread::stop(std::uint32_t milliseconds) {
  if (!running()) {
    // Reap a body that returned by itself; stopping nothing is a success.
    if (state_lock_.wait(0)) {
      JoinFinished();
      state_lock_.release(1);
    }
    return true;
  }
  if (!state_lock_.wait(0)) return false;
  stop_request_.store(true, std::memory_order_release);
  const bool stopped = run_semaphore_.wait(milliseconds);
  if (stopped) JoinFinished();
  state_lock_.release(1);
  return stopped;
}

void Thread::JoinFinished() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

}  // namespace pagora
