// An owned file descriptor: closed when its owner goes, or at once by Close, which
// reports what close says (a file system may report a failed write-back only there).
// Move-only; one thread at a time.
#pragma once

namespace pagora {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // The descriptor, no longer owned.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (errors ignored) and owns fd instead.
  void Reset(int fd = -1);
  // Closes now; false when close failed (errno says why). True when none was held.
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace pagora
