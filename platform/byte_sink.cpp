#include "platform/byte_sink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace pagora {
namespace {

class FdSink final : public ByteSink {
 public:
  // A pipe is opened lazily and without blocking, so that a missing reader never
  // holds up the card; a regular file or standard output is written through.
  FdSink(int fd, std::string fifo_path, bool owns)
      : fd_(fd), fifo_path_(std::move(fifo_path)), owns_(owns) {}
  ~FdSink() override {
    if (owns_ && fd_ >= 0) close(fd_);
  }
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0 && !fifo_path_.empty()) {
      fd_ = open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) {  // no reader yet
        dropped_ += bytes.size();
        return;
      }
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE && !fifo_path_.empty()) {  // the reader went away
        close(fd_);
        fd_ = -1;
      }
      break;
    }
    dropped_ += bytes.size() - done;
  }

 private:
  int fd_;
  std::string fifo_path_;
  bool owns_;
};

class UdpSink final : public ByteSink {
 public:
  UdpSink(int fd, sockaddr_in to) : fd_(fd), to_(to) {}
  ~UdpSink() override { close(fd_); }
  UdpSink(const UdpSink&) = delete;
  UdpSink& operator=(const UdpSink&) = delete;

  void Write(std::span<const std::uint8_t> bytes) override {
    const ssize_t n = sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    if (n != static_cast<ssize_t>(bytes.size())) dropped_ += bytes.size();
  }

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
  const unsigned long port = std::strtoul(address.c_str() + colon + 1, &end, 10);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 || port == 0 || port > 65535 ||
      *end != '\0') {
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

std::unique_ptr<ByteSink> OpenByteSink(const std::string& target, std::string& error) {
  if (target == "-") return std::make_unique<FdSink>(STDOUT_FILENO, std::string(), false);
  if (target.rfind("udp://", 0) == 0) return OpenUdp(target.substr(6), error);
  struct stat st {};
  if (stat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    // A reader that goes away must give EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<FdSink>(-1, target, true);
  }
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open " + target + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FdSink>(fd, std::string(), true);
}

}  // namespace pagora
