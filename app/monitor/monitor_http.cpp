#include "app/monitor/monitor_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "platform/clock.h"

namespace pagora {
namespace {

constexpr int kPollInterval = 100;  // ms: time-outs are looked at this often at least
constexpr std::size_t kReadChunk = 2048;
// After the answer: what the client still sends is read and dropped for this long (and
// up to max_request_bytes), so that closing does not reset the connection before the
// client has read the answer.
constexpr std::uint32_t kLingerMs = 1000;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' is a blank in the query. False for a broken escape.
bool Decode(std::string_view text, bool plus_is_blank, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool TickReached(std::uint32_t now, std::uint32_t deadline) {
  return static_cast<std::int32_t>(now - deadline) >= 0;
}

}  // namespace

bool HttpRequest::Has(std::string_view name) const {
  return std::any_of(query.begin(), query.end(), [&](const auto& p) { return p.first == name; });
}

std::string HttpRequest::Param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return {};
}

HeadStatus ParseRequestHead(std::string_view bytes, std::size_t limit, HttpRequest& request) {
  // The head ends at the first empty line.
  std::size_t end = std::string_view::npos;
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      end = at + 2;
      break;
    }
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
      end = at + 3;
      break;
    }
  }
  if (end == std::string_view::npos) {
    return bytes.size() >= limit ? HeadStatus::kTooLarge : HeadStatus::kIncomplete;
  }
  if (end > limit) return HeadStatus::kTooLarge;

  std::string_view line = bytes.substr(0, bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t first_blank = line.find(' ');
  const std::size_t second_blank =
      first_blank == std::string_view::npos ? first_blank : line.find(' ', first_blank + 1);
  if (first_blank == 0 || second_blank == std::string_view::npos ||
      line.find(' ', second_blank + 1) != std::string_view::npos) {
    return HeadStatus::kMalformed;
  }
  const std::string_view method = line.substr(0, first_blank);
  const std::string_view target = line.substr(first_blank + 1, second_blank - first_blank - 1);
  const std::string_view version = line.substr(second_blank + 1);
  if (version.substr(0, 7) != "HTTP/1." || version.size() != 8 || target.empty() ||
      target.front() != '/') {
    return HeadStatus::kMalformed;
  }
  for (const char c : method) {
    if (c < 'A' || c > 'Z') return HeadStatus::kMalformed;
  }
  request = HttpRequest{};
  request.method = method;
  const std::size_t question = target.find('?');
  if (!Decode(target.substr(0, question), false, request.path)) return HeadStatus::kMalformed;
  if (question != std::string_view::npos) {
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const std::size_t equals = pair.find('=');
      std::string name, value;
      if (!Decode(pair.substr(0, equals), true, name)) return HeadStatus::kMalformed;
      if (equals != std::string_view::npos && !Decode(pair.substr(equals + 1), true, value)) {
        return HeadStatus::kMalformed;
      }
      request.query.emplace_back(std::move(name), std::move(value));
    }
  }
  return HeadStatus::kComplete;
}

std::string HttpAnswerBytes(const HttpAnswer& answer, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  out += ReasonPhrase(answer.status);
  out += "\r\nContent-Type: " + answer.content_type;
  out += "\r\nContent-Length: " + std::to_string(answer.body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (answer.status == 405) out += "Allow: GET, HEAD\r\n";
  out += "\r\n";
  if (!head_only) out += answer.body;
  return out;
}

struct MonitorHttp::Connection {
  enum class State { kReading, kAnswering, kWriting, kLingering };
  int fd = -1;
  State state = State::kReading;
  std::uint32_t deadline = 0;
  std::uint32_t accepted = 0;
  std::string input;   // the request head so far; at most max_request_bytes
  std::string output;  // the answer
  std::size_t written = 0;
  std::size_t discarded = 0;  // while lingering
};

MonitorHttp::~MonitorHttp() {
  Stop();
}

bool MonitorHttp::Start(const std::string& address, int port, Handler handler) {
  if (running_ || port < 0 || port > 65535 || limits_.max_connections == 0 ||
      limits_.workers == 0) {
    return false;
  }
  // A numeric address of either family, or a name; the first address it gives is used.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (address.empty() ||
      ::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  listen_fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  // SO_REUSEADDR for a restart; never SO_REUSEPORT, with which a second process could
  // bind the same port and take a share of the requests.
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::bind(listen_fd_, found->ai_addr, found->ai_addrlen) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    CloseFd(listen_fd_);
    return false;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    CloseFd(listen_fd_);
    return false;
  }
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  handler_ = std::move(handler);
  stopping_.store(false);
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.clear();
    done_.clear();
  }
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  io_thread_ = std::thread([this] { IoLoop(); });
  running_ = true;
  return true;
}

void MonitorHttp::Stop() {
  if (!running_) return;
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_.store(true);
  }
  jobs_wake_.notify_all();
  Wake();
  io_thread_.join();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  CloseFd(listen_fd_);
  CloseFd(wake_fd_);
  port_ = 0;
  running_ = false;
}

void MonitorHttp::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void MonitorHttp::WorkerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_wake_.wait(lock, [this] { return stopping_.load() || !jobs_.empty(); });
      if (stopping_.load()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const bool head_only = job.request.method == "HEAD";
    std::string bytes;
    try {
      bytes = HttpAnswerBytes(handler_(job.request), head_only);
    } catch (const std::exception&) {
      // Out of memory, or a fault in the handler: that request fails, the server goes on.
      bytes = HttpAnswerBytes(HttpAnswer{500, "text/plain", "internal error\n"}, head_only);
    }
    {
      std::lock_guard lock(jobs_mutex_);
      done_.push_back(Done{job.id, std::move(bytes)});
    }
    Wake();
  }
}

void MonitorHttp::IoLoop() {
  std::map<std::uint64_t, Connection> connections;  // by id: the oldest first
  std::uint64_t next_id = 1;
  std::vector<pollfd> polled;
  std::vector<std::uint64_t> polled_ids;
  std::vector<Done> finished;
  char chunk[kReadChunk];
  // Out of descriptors: the listening socket is left out of the next poll, so that the
  // loop waits instead of spinning on a connection it cannot take.
  bool skip_listen = false;

  const auto close_connection = [&](std::map<std::uint64_t, Connection>::iterator at) {
    CloseFd(at->second.fd);
    connections.erase(at);
    open_.store(connections.size());
  };
  const auto start_answer = [&](Connection& c, const HttpAnswer& answer) {
    c.output = HttpAnswerBytes(answer, false);
    c.written = 0;
    c.input.clear();
    c.input.shrink_to_fit();
    c.state = Connection::State::kWriting;
    c.deadline = Clock::Now().TickCount() + limits_.write_timeout_ms;
  };

  while (!stopping_.load()) {
    polled.clear();
    polled_ids.clear();
    polled.push_back(pollfd{wake_fd_, POLLIN, 0});
    polled.push_back(pollfd{skip_listen ? -1 : listen_fd_, POLLIN, 0});
    skip_listen = false;
    for (const auto& [id, c] : connections) {
      short events = 0;
      if (c.state == Connection::State::kReading || c.state == Connection::State::kLingering) {
        events = POLLIN;
      } else if (c.state == Connection::State::kWriting) {
        events = POLLOUT;
      }
      polled.push_back(pollfd{c.fd, events, 0});
      polled_ids.push_back(id);
    }
    // Without connections there is no time-out to look at: an idle monitor sleeps until a
    // client connects or Stop wakes it (unless the listener is skipped for a retry).
    const int timeout = connections.empty() && polled[1].fd >= 0 ? -1 : kPollInterval;
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    if (stopping_.load()) break;

    if (polled[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    {
      std::lock_guard lock(jobs_mutex_);
      finished.swap(done_);
    }
    for (Done& done : finished) {
      const auto at = connections.find(done.id);
      if (at == connections.end()) continue;
      at->second.output = std::move(done.bytes);
      at->second.written = 0;
      at->second.state = Connection::State::kWriting;
      at->second.deadline = Clock::Now().TickCount() + limits_.write_timeout_ms;
    }
    finished.clear();

    for (std::size_t i = 0; i < polled_ids.size(); ++i) {
      const short revents = polled[i + 2].revents;
      if (revents == 0) continue;
      const auto at = connections.find(polled_ids[i]);
      if (at == connections.end()) continue;
      Connection& c = at->second;
      if (c.state == Connection::State::kReading) {
        const std::size_t room = limits_.max_request_bytes + 1 - c.input.size();
        const ssize_t n = ::recv(c.fd, chunk, std::min(room, sizeof chunk), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          close_connection(at);
          continue;
        }
        if (n < 0) continue;
        c.input.append(chunk, static_cast<std::size_t>(n));
        HttpRequest request;
        switch (ParseRequestHead(c.input, limits_.max_request_bytes, request)) {
          case HeadStatus::kIncomplete:
            break;
          case HeadStatus::kTooLarge:
            start_answer(c, HttpAnswer{431, "text/plain", "request head too large\n"});
            break;
          case HeadStatus::kMalformed:
            start_answer(c, HttpAnswer{400, "text/plain", "malformed request\n"});
            break;
          case HeadStatus::kComplete:
            if (request.method != "GET" && request.method != "HEAD") {
              start_answer(c, HttpAnswer{405, "text/plain", "only GET and HEAD\n"});
              break;
            }
            c.input.clear();
            c.input.shrink_to_fit();
            c.state = Connection::State::kAnswering;
            {
              std::lock_guard lock(jobs_mutex_);
              jobs_.push_back(Job{at->first, std::move(request)});
            }
            jobs_wake_.notify_one();
            break;
        }
      } else if (c.state == Connection::State::kWriting) {
        const ssize_t n =
            ::send(c.fd, c.output.data() + c.written, c.output.size() - c.written, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          close_connection(at);
          continue;
        }
        if (n > 0) c.written += static_cast<std::size_t>(n);
        if (c.written == c.output.size()) {
          c.output.clear();
          c.output.shrink_to_fit();
          ::shutdown(c.fd, SHUT_WR);
          c.state = Connection::State::kLingering;
          c.deadline = Clock::Now().TickCount() + kLingerMs;
        }
      } else if (c.state == Connection::State::kLingering) {
        const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
        if (n > 0) c.discarded += static_cast<std::size_t>(n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) ||
            c.discarded > limits_.max_request_bytes) {
          close_connection(at);
        }
      }
    }

    // New connections: beyond the cap one takes the place of the connection that has
    // waited longest for its request; when all are being answered it is refused.
    if ((polled[1].revents & POLLIN) != 0) {
      for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          skip_listen = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
          break;
        }
        if (connections.size() >= limits_.max_connections) {
          const auto in_state = [&](Connection::State state) {
            return std::find_if(connections.begin(), connections.end(),
                                [state](const auto& e) { return e.second.state == state; });
          };
          auto oldest = in_state(Connection::State::kLingering);
          if (oldest == connections.end()) oldest = in_state(Connection::State::kReading);
          if (oldest == connections.end()) {
            ::close(fd);
            refused_.fetch_add(1);
            continue;
          }
          close_connection(oldest);
          refused_.fetch_add(1);
        }
        Connection c;
        c.fd = fd;
        c.accepted = Clock::Now().TickCount();
        c.deadline = c.accepted + limits_.read_timeout_ms;
        connections.emplace(next_id++, std::move(c));
        open_.store(connections.size());
      }
    }

    // Time-outs.
    const std::uint32_t now = Clock::Now().TickCount();
    for (auto at = connections.begin(); at != connections.end();) {
      const Connection& c = at->second;
      const auto next = std::next(at);
      if (c.state != Connection::State::kAnswering && TickReached(now, c.deadline)) {
        const bool counted = c.state != Connection::State::kLingering;
        close_connection(at);
        if (counted) timed_out_.fetch_add(1);
      }
      at = next;
    }
  }
  for (auto& [id, c] : connections) CloseFd(c.fd);
  connections.clear();
  open_.store(0);
}

}  // namespace pagora
