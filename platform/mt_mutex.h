// Mutexes for the data the main thread and the generator thread share: the VBI
// manager's lock is an unnamed MTMutex. create and close belong to the owning thread;
// lock and unlock may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pagora {

// Result codes of the MTWaitObject and MTMutex operations. Any other failure is
// kMTSystemError plus the system's error number.
inline constexpr std::uint32_t kMTSuccess = 0;
// The mutex object already holds a mutex, or an open-only create found no mutex.
inline constexpr std::uint32_t kMTHeldOrNotFound = 1;
// A create-only create found a mutex of that name.
inline constexpr std::uint32_t kMTNameExists = 2;
inline constexpr std::uint32_t kMTListFull = 3;  // kept for the numbering; no wait list here
// The owner ended without unlocking; the caller now owns the mutex.
inline constexpr std::uint32_t kMTAbandoned = 4;
inline constexpr std::uint32_t kMTTimeout = 5;
inline constexpr std::uint32_t kMTNoHandle = 6;
inline constexpr std::uint32_t kMTSystemError = 1000;

// Flags of MTWaitObject::wait.
inline constexpr std::uint32_t kMTWaitNoTimeLimit = 1;

// Flags of MTMutex::create.
inline constexpr std::uint32_t kMTCreateOnly = 1;
inline constexpr std::uint32_t kMTOpenOnly = 2;
inline constexpr std::uint32_t kMTInitialOwner = 4;

// Base of the objects a thread can wait for.
class MTWaitObject {
 public:
  virtual ~MTWaitObject() = default;

  // Waits for the object: flags bit 0 (kMTWaitNoTimeLimit) waits without a time limit,
  // otherwise at most the given milliseconds. kMTSuccess, kMTAbandoned, kMTTimeout,
  // kMTNoHandle when the object holds nothing to wait for, or kMTSystemError + error.
  std::uint32_t wait(std::uint32_t flags, std::uint32_t milliseconds);

 protected:
  virtual bool hasHandle() const = 0;
  virtual std::uint32_t waitHandle(bool no_time_limit, std::uint32_t milliseconds) = 0;
};

struct MTMutexRecord;  // the system mutex, shared by the objects that opened one name

// A recursive, priority-inheriting mutex that records when its owner thread ended
// while holding it.
// Named mutexes are shared by name within the process: every MTMutex created with one
// name refers to the same mutex while any of them holds it. (Win32 named mutexes were
// system-wide; nothing in the program shares a mutex with another process.)
class MTMutex : public MTWaitObject {
 public:
  MTMutex() = default;
  ~MTMutex() override;
  MTMutex(const MTMutex&) = delete;
  MTMutex& operator=(const MTMutex&) = delete;

  // Creates (or, for a name in use, opens) the mutex; an empty name gives an unnamed
  // one. Flags: kMTCreateOnly fails with kMTNameExists when the name is in use,
  // kMTOpenOnly fails with kMTHeldOrNotFound when it is not, kMTInitialOwner makes the
  // caller the owner of a newly created mutex. kMTHeldOrNotFound when this object
  // already holds a mutex.
  std::uint32_t create(std::string_view name = {}, std::uint32_t flags = 0);

  // Waits without a time limit.
  std::uint32_t lock() { return wait(kMTWaitNoTimeLimit, 0); }
  // kMTSuccess, or kMTSystemError + EPERM when the caller does not own the mutex.
  std::uint32_t unlock();
  // kMTNoHandle when nothing is held; otherwise lets go of the mutex (also when that
  // fails) and returns kMTSuccess or kMTSystemError + error.
  std::uint32_t close();

  bool valid() const { return record_ != nullptr; }
  // The mutex raises its owner to the priority of the highest waiter (false without a
  // mutex, or where the system cannot do it).
  bool priorityInheritance() const;

 protected:
  bool hasHandle() const override { return record_ != nullptr; }
  std::uint32_t waitHandle(bool no_time_limit, std::uint32_t milliseconds) override;

 private:
  std::shared_ptr<MTMutexRecord> record_;
  std::string name_;
};

}  // namespace pagora
