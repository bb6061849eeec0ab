// FolderLock: one process per folder. Acquire takes an exclusive lock on the file
// "pagorad.lock" in the folder (made when missing) and writes the holder's process id
// into it; a second process finds the lock taken and reads whose it is. The lock ends
// with the object or the process (a crash leaves no stale lock: the kernel drops it),
// and the file stays behind.
//
// The owner thread only; the descriptor is not inherited by programs started later.
#pragma once

#include <cstdint>
#include <string>

namespace pagora {

class FolderLock {
 public:
  static constexpr const char* kFileName = "pagorad.lock";

  enum class Result {
    kLocked,  // this object holds the lock
    kHeld,    // another process holds it: HolderPid()
    kFailed,  // the lock file could not be opened or locked: Error()
  };

  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;

  // `folder` with or without a trailing "/".
  Result Acquire(const std::string& folder);
  void Release();
  bool Locked() const { return fd_ >= 0; }
  // After kHeld: the process id the holder wrote; 0 when it has not written it yet.
  std::int64_t HolderPid() const { return holder_pid_; }
  // After kFailed: why, as the system says it.
  const std::string& Error() const { return error_; }
  // The lock file's path, as Acquire made it.
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  std::int64_t holder_pid_ = 0;
  std::string error_;
  std::string path_;
};

}  // namespace pagora
