#include "platform/mt_mutex.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "platform/semaphore.h"

namespace pagora {

// A robust recursive pthread mutex (recursive as Win32 mutexes are; robust so that a
// waiter learns when the owner thread ended while holding it) with priority
// inheritance, so that a main-thread holder is raised to the real-time priority of a
// generator thread waiting for it instead of being preempted by threads in between.
// Where the system has no priority-inheriting futexes the mutex is made without. The
// owner and the depth
// are kept beside it so that unlock by a thread that does not own it is refused
// without asking the system, and so that a mutex can be let go safely when the last
// object referring to it closes.
struct MTMutexRecord {
  pthread_mutex_t mutex;
  int init_error = 0;
  bool priority_inheritance = false;
  std::atomic<pid_t> owner{0};  // 0: nobody
  int depth = 0;                // changed only by the owner while it holds the mutex

  MTMutexRecord() {
    init_error = Init(true);
    if (init_error == ENOTSUP) init_error = Init(false);
  }

  int Init(bool inherit) {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error != 0) return error;
    error = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    if (error == 0) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (error == 0 && inherit) {
      error = pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    }
    if (error == 0) error = pthread_mutex_init(&mutex, &attributes);
    if (error == 0) {
      int protocol = PTHREAD_PRIO_NONE;
      pthread_mutexattr_getprotocol(&attributes, &protocol);
      priority_inheritance = protocol == PTHREAD_PRIO_INHERIT;
    }
    pthread_mutexattr_destroy(&attributes);
    return error;
  }

  void Acquired() {
    const pid_t self = gettid();
    if (owner.load(std::memory_order_relaxed) != self) {
      owner.store(self, std::memory_order_relaxed);
      depth = 0;  // after an abandonment the old owner's depth is void
    }
    ++depth;
  }
};

namespace {

// Lets go of the system mutex when the last object referring to it closes. A robust
// mutex that a live thread holds is linked into that thread's list of held mutexes and
// cannot be destroyed: such a record (a fault in the caller that closed a mutex in use)
// is left allocated. Holds of the closing thread itself are released first.
void DestroyRecord(MTMutexRecord* record) {
  if (record->init_error == 0) {
    const pid_t self = gettid();
    const pid_t owner = record->owner.load(std::memory_order_relaxed);
    if (owner == self) {
      for (int depth = record->depth; depth > 0; --depth) pthread_mutex_unlock(&record->mutex);
    } else if (owner != 0) {
      const int error = pthread_mutex_trylock(&record->mutex);
      if (error == EOWNERDEAD) pthread_mutex_consistent(&record->mutex);
      if (error == 0 || error == EOWNERDEAD) {
        pthread_mutex_unlock(&record->mutex);
      } else {
        std::fputs("Warning: a mutex held by another thread was closed; it is not freed\n", stderr);
        return;
      }
    }
    pthread_mutex_destroy(&record->mutex);
  }
  delete record;
}

std::shared_ptr<MTMutexRecord> NewRecord(std::uint32_t& result) {
  std::shared_ptr<MTMutexRecord> record(new MTMutexRecord, &DestroyRecord);
  if (record->init_error != 0) {
    result = kMTSystemError + static_cast<std::uint32_t>(record->init_error);
    return nullptr;
  }
  result = kMTSuccess;
  return record;
}

// Named mutexes of the process. Never destroyed, so that MTMutex objects with static
// storage may still close at exit.
struct NameRegistry {
  std::mutex lock;
  std::map<std::string, std::weak_ptr<MTMutexRecord>, std::less<>> names;
};

NameRegistry& Registry() {
  static NameRegistry* registry = new NameRegistry;
  return *registry;
}

std::uint32_t ErrorCode(int error) {
  return kMTSystemError + static_cast<std::uint32_t>(error);
}

std::uint32_t LockRecord(MTMutexRecord& record, bool no_time_limit, std::uint32_t milliseconds) {
  int error = 0;
  if (no_time_limit) {
    error = pthread_mutex_lock(&record.mutex);
  } else if (milliseconds == 0) {
    error = pthread_mutex_trylock(&record.mutex);
    if (error == EBUSY) return kMTTimeout;
  } else {
    // The timed lock measures against the calendar clock; a clock step during the wait
    // lengthens or shortens it. The program itself always locks without a time limit.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
    error = pthread_mutex_timedlock(&record.mutex, &deadline);
    if (error == ETIMEDOUT) return kMTTimeout;
  }
  if (error == 0) {
    record.Acquired();
    return kMTSuccess;
  }
  if (error == EOWNERDEAD) {
    // The caller owns it now, as after a Win32 abandoned wait.
    pthread_mutex_consistent(&record.mutex);
    record.Acquired();
    return kMTAbandoned;
  }
  return ErrorCode(error);
}

}  // namespace

std::uint32_t MTWaitObject::wait(std::uint32_t flags, std::uint32_t milliseconds) {
  // There are no window messages to wait for here: without a handle the wait ends.
  if (!hasHandle()) return kMTNoHandle;
  return waitHandle((flags & kMTWaitNoTimeLimit) != 0 || milliseconds == kWaitForever,
                    milliseconds);
}

MTMutex::~MTMutex() {
  close();
}

std::uint32_t MTMutex::create(std::string_view name, std::uint32_t flags) {
  if (record_ != nullptr) return kMTHeldOrNotFound;
  const bool initial_owner = (flags & kMTInitialOwner) != 0;
  std::uint32_t result = kMTSuccess;
  if (name.empty()) {
    std::shared_ptr<MTMutexRecord> record = NewRecord(result);
    if (record == nullptr) return result;
    if (initial_owner) LockRecord(*record, true, 0);
    record_ = std::move(record);
    return kMTSuccess;
  }
  NameRegistry& registry = Registry();
  std::lock_guard lock(registry.lock);
  std::shared_ptr<MTMutexRecord> record;
  const auto found = registry.names.find(name);
  if (found != registry.names.end()) record = found->second.lock();
  if (record != nullptr) {
    // Opening a mutex of that name; the initial-owner flag applies to new ones only.
    if ((flags & kMTCreateOnly) != 0) return kMTNameExists;
  } else {
    if ((flags & kMTOpenOnly) != 0) return kMTHeldOrNotFound;
    record = NewRecord(result);
    if (record == nullptr) return result;
    // Taken before it is published, so that no other thread takes it first.
    if (initial_owner) LockRecord(*record, true, 0);
    registry.names.insert_or_assign(std::string(name), record);
  }
  name_ = name;
  record_ = std::move(record);
  return kMTSuccess;
}

std::uint32_t MTMutex::waitHandle(bool no_time_limit, std::uint32_t milliseconds) {
  return LockRecord(*record_, no_time_limit, milliseconds);
}

bool MTMutex::priorityInheritance() const {
  return record_ != nullptr && record_->priority_inheritance;
}

std::uint32_t MTMutex::unlock() {
  if (record_ == nullptr) return kMTNoHandle;
  MTMutexRecord& record = *record_;
  if (record.owner.load(std::memory_order_relaxed) != gettid()) return ErrorCode(EPERM);
  if (--record.depth == 0) record.owner.store(0, std::memory_order_relaxed);
  const int error = pthread_mutex_unlock(&record.mutex);
  return error == 0 ? kMTSuccess : ErrorCode(error);
}

std::uint32_t MTMutex::close() {
  if (record_ == nullptr) return kMTNoHandle;
  if (name_.empty()) {
    record_.reset();
    return kMTSuccess;
  }
  NameRegistry& registry = Registry();
  std::lock_guard lock(registry.lock);
  record_.reset();
  const auto found = registry.names.find(name_);
  if (found != registry.names.end() && found->second.expired()) registry.names.erase(found);
  name_.clear();
  return kMTSuccess;
}

}  // namespace pagora
