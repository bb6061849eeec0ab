#include "platform/byte_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

namespace pagora {
namespace {

// A reader that goes away must give EPIPE, not end the process.
void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

class FdSink final : public ByteSink {
 public:
  enum class Kind {
    kFile,    // a regular file: written through
    kFifo,    // a named pipe: opened lazily without blocking, opened again after EPIPE
    kStream,  // an inherited pipe, terminal or socket: non-blocking, ends at EPIPE
  };

  // wait: the writes wait for the reader (a pipe or stream only).
  FdSink(Kind kind, int fd, std::string path, bool owns, bool socket = false, bool wait = false)
      : kind_(kind),
        fd_(fd),
        path_(std::move(path)),
        owns_(owns),
        socket_(socket),
        wait_(wait && kind != Kind::kFile),
        wake_(wait_ ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {
    pending_.reserve(8192);
  }
  ~FdSink() override {
    CloseFd();
    if (wake_ >= 0) close(wake_);
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  bool paces() const override { return wait_; }

  void Interrupt(bool on) override {
    if (wake_ < 0) return;
    interrupted_.store(on);
    if (on) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    } else {
      DrainWake();
    }
  }

  void Write(std::span<const std::uint8_t> bytes) override {
    if (ended() || interrupted_.load()) {
      dropped_ += bytes.size();
      return;
    }
    if (fd_ < 0 && kind_ == Kind::kFifo && !OpenFifo()) {  // no reader yet
      dropped_ += bytes.size();
      return;
    }
    if (fd_ < 0 || !FlushPending()) {
      dropped_ += bytes.size();
      return;
    }
    const std::size_t done = Put(bytes.data(), bytes.size());
    if (fd_ < 0 || ended()) {
      dropped_ += bytes.size() - done;
    } else if (done == 0) {
      dropped_ += bytes.size();  // full: this write is dropped whole
    } else if (done < bytes.size()) {
      pending_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
    }
  }

 private:
  // A named pipe opens once it has a reader; waiting for the reader, it waits for one.
  bool OpenFifo() {
    for (;;) {
      fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) return true;
      // The system tells no writer when a reader opens: look again every few ms.
      if (errno != ENXIO || !wait_ || !WaitWritable(-1, kReaderPollMs)) return false;
    }
  }

  // Waits until fd takes bytes (fd -1: until the time-out); false when interrupted. A
  // descriptor in error counts as ready: the write that follows tells what it is.
  bool WaitWritable(int fd, int timeout_ms) {
    for (;;) {
      pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLOUT, 0}};
      if (interrupted_.load()) return false;
      const int n = poll(fds, fd >= 0 ? 2 : 1, timeout_ms);
      if (interrupted_.load()) return false;
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && (fds[0].revents & POLLIN) && !(fd >= 0 && fds[1].revents)) {
        DrainWake();  // a wake-up left from an interruption already over
        continue;
      }
      return true;
    }
  }

  void DrainWake() {
    std::uint64_t count = 0;
    while (::read(wake_, &count, sizeof count) > 0) {
    }
  }

  // Writes what the descriptor takes: at once, or waiting for the reader all of it
  // unless interrupted, the reader leaves or the sink ends.
  std::size_t Put(const std::uint8_t* data, std::size_t size) {
    std::size_t done = WriteSome(data, size);
    while (wait_ && done < size && fd_ >= 0 && !ended() && WaitWritable(fd_, -1)) {
      done += WriteSome(data + done, size - done);
    }
    return done;
  }

  // The rest of a write the system took in part; true when nothing is left.
  bool FlushPending() {
    if (pending_.empty()) return true;
    const std::size_t done = Put(pending_.data(), pending_.size());
    if (fd_ < 0 || ended()) return false;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    return pending_.empty();
  }

  // Writes what the descriptor takes without waiting; handles a reader that left.
  std::size_t WriteSome(const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = socket_ ? send(fd_, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::write(fd_, data + done, size - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET) && kind_ != Kind::kFile) ReaderLeft();
      break;
    }
    return done;
  }

  void ReaderLeft() {
    pending_.clear();  // a new reader starts at the beginning of a write
    CloseFd();
    if (kind_ == Kind::kStream) {
      End(path_ + " was closed by its reader (broken pipe); nothing more is written to it");
    }
  }

  void CloseFd() {
    if (owns_ && fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  static constexpr int kReaderPollMs = 10;

  const Kind kind_;
  int fd_;
  std::string path_;  // the pipe's path, or the name of the stream
  bool owns_;
  bool socket_;
  const bool wait_;
  const int wake_;  // an eventfd that Interrupt(true) makes readable
  std::atomic<bool> interrupted_{false};
  std::vector<std::uint8_t> pending_;
};

class UdpSink final : public ByteSink {
 public:
  UdpSink(int fd, sockaddr_in to) : fd_(fd), to_(to) {}
  ~UdpSink() override { close(fd_); }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override {
    const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    if (n != static_cast<ssize_t>(bytes.size())) dropped_ += bytes.size();
  }
  bool datagrams() const override { return true; }

 private:
  int fd_;
  sockaddr_in to_;
};

std::unique_ptr<ByteSink> OpenUdp(const std::string& address, std::string& error) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    error = "UDP target needs HOST:PORT: " + address;
    return nullptr;
  }
  std::string host = address.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  char* end = nullptr;
  // strtoul, not base/text.h (platform is beneath base): it also takes blanks and a sign.
  const unsigned long port = std::strtoul(address.c_str() + colon + 1, &end, 10);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 || port == 0 || port > 65535 ||
      *end != '\0' || colon + 1 == address.size()) {
    error = "not an IPv4 address and port: " + address;
    return nullptr;
  }
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot create UDP socket: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<UdpSink>(fd, to);
}

}  // namespace

std::unique_ptr<ByteSink> OpenStreamSink(int fd, std::string& error, SinkWrites writes) {
  const bool wait = writes == SinkWrites::kWaitForReader;
  const std::string name =
      fd == STDOUT_FILENO ? "standard output" : "descriptor " + std::to_string(fd);
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    error = name + " is not open for writing";
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) return std::make_unique<FdSink>(FdSink::Kind::kFile, fd, name, false);
  IgnoreBrokenPipes();
  if (S_ISSOCK(st.st_mode)) {
    // Each send asks not to wait, which leaves the socket's own mode alone.
    return std::make_unique<FdSink>(FdSink::Kind::kStream, fd, name, false, true, wait);
  }
  // Opening the descriptor again gives a file description of its own, whose
  // non-blocking mode the shell and the other users of this one do not see.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own >= 0)
    return std::make_unique<FdSink>(FdSink::Kind::kStream, own, name, true, false, wait);
  if (errno == ENXIO) {  // a named pipe whose reader has gone
    error = name + " is a pipe without a reader";
    return nullptr;
  }
  // Without /proc the descriptor itself is made non-blocking.
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = name + " cannot be made non-blocking: " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FdSink>(FdSink::Kind::kStream, fd, name, false, false, wait);
}

std::unique_ptr<ByteSink> OpenByteSink(const std::string& target, std::string& error,
                                       SinkWrites writes) {
  if (target == "-") return OpenStreamSink(STDOUT_FILENO, error, writes);
  if (target.rfind("udp://", 0) == 0) return OpenUdp(target.substr(6), error);
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    IgnoreBrokenPipes();
    return std::make_unique<FdSink>(FdSink::Kind::kFifo, -1, target, true, false,
                                    writes == SinkWrites::kWaitForReader);
  }
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + target + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FdSink>(FdSink::Kind::kFile, fd, target, true);
}

}  // namespace pagora
