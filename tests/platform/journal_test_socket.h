// Test helper: a datagram socket standing in for the journal. It binds a socket in a
// fresh temporary folder, points PAGORA_JOURNAL_SOCKET at it for its lifetime, and
// decodes what the native journal protocol sent.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pagora {

class JournalTestSocket {
 public:
  JournalTestSocket() {
    char dir_template[] = "/tmp/pagora_journal_XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) return;
    dir_ = dir_template;
    path_ = dir_ + "/socket";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return;
    }
    const char* previous = std::getenv("PAGORA_JOURNAL_SOCKET");
    if (previous != nullptr) previous_ = previous;
    ::setenv("PAGORA_JOURNAL_SOCKET", path_.c_str(), 1);
  }
  ~JournalTestSocket() {
    if (previous_) {
      ::setenv("PAGORA_JOURNAL_SOCKET", previous_->c_str(), 1);
    } else {
      ::unsetenv("PAGORA_JOURNAL_SOCKET");
    }
    Close();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  JournalTestSocket(const JournalTestSocket&) = delete;
  JournalTestSocket& operator=(const JournalTestSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  // Removes the socket file, as when the journal goes away.
  void Unlink() { ::unlink(path_.c_str()); }

  // The next datagram, waiting up to `timeout_ms`; nullopt when none came.
  std::optional<std::string> Receive(int timeout_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    std::string buffer(1 << 20, '\0');
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

  // The fields of a datagram in order; nullopt when it does not follow the protocol.
  static std::optional<std::vector<std::pair<std::string, std::string>>> Decode(
      const std::string& d) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t i = 0;
    while (i < d.size()) {
      const std::size_t end = d.find_first_of("=\n", i);
      if (end == std::string::npos) return std::nullopt;
      std::string name = d.substr(i, end - i);
      if (d[end] == '=') {
        const std::size_t nl = d.find('\n', end);
        if (nl == std::string::npos) return std::nullopt;
        fields.emplace_back(name, d.substr(end + 1, nl - end - 1));
        i = nl + 1;
      } else {
        if (end + 9 > d.size()) return std::nullopt;
        std::uint64_t size = 0;
        for (int b = 7; b >= 0; --b) {
          size = size << 8 | static_cast<unsigned char>(d[end + 1 + static_cast<std::size_t>(b)]);
        }
        const std::size_t start = end + 9;
        if (start + size + 1 > d.size() || d[start + size] != '\n') return std::nullopt;
        fields.emplace_back(name, d.substr(start, size));
        i = start + size + 1;
      }
    }
    return fields;
  }

  static std::map<std::string, std::string> ToMap(
      const std::vector<std::pair<std::string, std::string>>& fields) {
    return {fields.begin(), fields.end()};
  }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::optional<std::string> previous_;
};

}  // namespace pagora
