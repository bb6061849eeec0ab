// MonitorHttp: the monitor's own small HTTP/1.1 server, built so that no client can
// make it take memory, descriptors or threads beyond fixed bounds:
// - at most HttpLimits::max_connections connections; a new one beyond that takes the
//   place of the connection that has waited longest for its request, and is refused
//   (closed at once) when every connection is being answered;
// - the request line and all headers together are at most max_request_bytes: a longer
//   head is answered 431 and the connection closed;
// - a request head not complete within read_timeout_ms, an answer not taken within
//   write_timeout_ms, close the connection;
// - the answers are computed by `workers` threads; one I/O thread accepts, reads and
//   writes without blocking.
// Every answer closes its connection (no keep-alive). GET and HEAD only (405 for the
// rest); headers are read past, never kept, so a Range asks for nothing.
//
// Threads: Start and Stop from one owner thread; the handler runs on the worker threads,
// any number of them at once. Time-outs are measured with Clock::Now().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace pagora {

struct HttpLimits {
  std::size_t max_connections = 32;
  std::size_t max_request_bytes = 8192;
  std::uint32_t read_timeout_ms = 5000;
  std::uint32_t write_timeout_ms = 10000;
  std::size_t workers = 2;
};

struct HttpRequest {
  std::string method;
  std::string path;  // without the query, percent-decoded
  std::vector<std::pair<std::string, std::string>> query;

  bool Has(std::string_view name) const;
  // The first value of that name; empty when absent.
  std::string Param(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string content_type = "text/plain";
  std::string body;
};

enum class HeadStatus { kIncomplete, kComplete, kMalformed, kTooLarge };

// Reads a request head from the bytes received so far: complete once an empty line
// ends it (CRLF or LF line ends), too large when no end is within `limit` bytes.
// Pure; any thread.
HeadStatus ParseRequestHead(std::string_view bytes, std::size_t limit, HttpRequest& request);

// The bytes of an answer: status line, Content-Type, Content-Length, Cache-Control
// no-store, Connection close, and the body unless `head_only`.
std::string HttpAnswerBytes(const HttpAnswer& answer, bool head_only);

class MonitorHttp {
 public:
  using Handler = std::function<HttpAnswer(const HttpRequest&)>;

  explicit MonitorHttp(HttpLimits limits = {}) : limits_(limits) {}
  ~MonitorHttp();  // Stop()
  MonitorHttp(const MonitorHttp&) = delete;
  MonitorHttp& operator=(const MonitorHttp&) = delete;

  // Binds (port 0: any free port, see Port()) and starts the threads. False when the
  // address cannot be bound or the server runs already.
  bool Start(const std::string& address, int port, Handler handler);
  void Stop();  // idempotent
  int Port() const { return port_; }
  const HttpLimits& Limits() const { return limits_; }

  // Figures for the monitor itself; any thread.
  std::size_t OpenConnections() const { return open_.load(); }
  std::uint64_t RefusedConnections() const { return refused_.load(); }
  std::uint64_t TimedOutConnections() const { return timed_out_.load(); }

 private:
  struct Connection;
  struct Job {
    std::uint64_t id = 0;
    HttpRequest request;
  };
  struct Done {
    std::uint64_t id = 0;
    std::string bytes;
  };

  void IoLoop();
  void WorkerLoop();
  void Wake();

  HttpLimits limits_;
  Handler handler_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: a worker finished, or stop
  int port_ = 0;
  bool running_ = false;
  std::atomic<bool> stopping_{false};
  std::thread io_thread_;
  std::vector<std::thread> workers_;

  std::mutex jobs_mutex_;  // guards jobs_, done_
  std::condition_variable jobs_wake_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;

  std::atomic<std::size_t> open_{0};
  std::atomic<std::uint64_t> refused_{0};
  std::atomic<std::uint64_t> timed_out_{0};
};

}  // namespace pagora
