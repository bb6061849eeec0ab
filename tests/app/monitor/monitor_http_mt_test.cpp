// The monitor's HTTP server over loopback sockets with hostile clients: header floods,
// idle and slow connections, more connections than it takes, other methods, ranges.
#include "app/monitor/monitor_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/wait.h"

namespace pagora {
namespace {

// A client socket with blocking sends and reads that give up after 10 s.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything up to the server's end of the connection (or 10 s of silence).
  std::string ReadAll() {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  // True when the server has ended the connection (an end or a reset) within 10 s.
  bool ClosedByServer() {
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string Get(int port, const std::string& head) {
  RawClient client(port);
  if (!client.connected() || !client.Send(head)) return {};
  return client.ReadAll();
}

int StatusOf(const std::string& answer) {
  if (answer.size() < 12 || answer.compare(0, 9, "HTTP/1.1 ") != 0) return -1;
  return std::stoi(answer.substr(9, 3));
}

class MonitorHttpTest : public ::testing::Test {
 protected:
  void StartServer(HttpLimits limits) {
    http_ = std::make_unique<MonitorHttp>(limits);
    ASSERT_TRUE(http_->Start("127.0.0.1", 0, [this](const HttpRequest& request) {
      ++handled_;
      return HttpAnswer{200, "text/plain", "answer to " + request.path + "\n"};
    }));
  }
  ManualClock clock_{1'700'000'000'000, 1000};
  ScopedClock scoped_{clock_};
  std::atomic<int> handled_{0};
  std::unique_ptr<MonitorHttp> http_;
};

TEST_F(MonitorHttpTest, ListensOnTheAddressItIsGiven) {
  const bool has_ipv6 = [] {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }();
  struct Case {
    const char* address;
    bool listens;
  };
  const Case cases[] = {
      {"127.0.0.1", true}, {"localhost", true},       {"::1", has_ipv6},
      {"", false},         {"not an address", false}, {"127.0.0.256", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    MonitorHttp http;
    EXPECT_EQ(http.Start(c.address, 0, [](const HttpRequest&) { return HttpAnswer{}; }), c.listens);
    EXPECT_EQ(http.Port() > 0, c.listens);
  }
  MonitorHttp http;
  EXPECT_FALSE(http.Start("127.0.0.1", 70000, [](const HttpRequest&) { return HttpAnswer{}; }));
}

TEST_F(MonitorHttpTest, MethodsAndRanges) {
  StartServer({});
  struct Case {
    const char* what;
    const char* head;
    int status;
    bool has_body;
  };
  const Case cases[] = {
      {"GET", "GET /x HTTP/1.1\r\n\r\n", 200, true},
      {"HEAD: no body", "HEAD /x HTTP/1.1\r\n\r\n", 200, false},
      {"POST", "POST /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", 405, true},
      {"PUT", "PUT /x HTTP/1.1\r\n\r\n", 405, true},
      {"DELETE", "DELETE /x HTTP/1.1\r\n\r\n", 405, true},
      {"OPTIONS", "OPTIONS /x HTTP/1.1\r\n\r\n", 405, true},
      {"a malformed request line", "GET\r\n\r\n", 400, true},
      {"many ranges: the whole answer once",
       "GET /x HTTP/1.1\r\nRange: bytes=0-1,0-1,0-1,0-1,0-1,0-1,0-1,0-1\r\n\r\n", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Get(http_->Port(), c.head);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    const std::size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(answer.size() > end + 4, c.has_body);
    if (c.status == 200 && c.has_body) {
      EXPECT_EQ(answer.substr(end + 4), "answer to /x\n");
    }
  }
}

TEST_F(MonitorHttpTest, AHeaderFloodIsCutOffAtTheLimit) {
  HttpLimits limits;
  limits.max_request_bytes = 4096;
  StartServer(limits);
  // Four clients send header lines without end; each is answered 431 and cut off after
  // a little more than the limit, not read for ever.
  std::vector<std::thread> floods;
  std::atomic<int> cut_off{0};
  for (int i = 0; i < 4; ++i) {
    floods.emplace_back([&] {
      RawClient client(http_->Port());
      if (!client.Send("GET / HTTP/1.1\r\n")) return;
      const std::string line = "X-Flood: " + std::string(100, 'f') + "\r\n";
      std::size_t sent = 0;
      while (sent < 64u * 1024 * 1024 && client.Send(line)) sent += line.size();
      if (sent < 64u * 1024 * 1024) ++cut_off;
    });
  }
  for (std::thread& t : floods) t.join();
  EXPECT_EQ(cut_off, 4);
  EXPECT_EQ(handled_, 0);
  // Read what one flood gets back.
  RawClient client(http_->Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n" + std::string(5000, 'h')));
  EXPECT_EQ(StatusOf(client.ReadAll()), 431);
  // And the server still answers.
  EXPECT_EQ(StatusOf(Get(http_->Port(), "GET /x HTTP/1.1\r\n\r\n")), 200);
}

TEST_F(MonitorHttpTest, IdleConnectionsMakeRoomForNewOnes) {
  HttpLimits limits;
  limits.max_connections = 4;
  StartServer(limits);
  // Far more idle connections than the cap: the server holds no more than the cap, and
  // a client that asks gets its answer all the same.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawClient>(http_->Port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  ASSERT_TRUE(test_support::WaitUntil([&] { return http_->RefusedConnections() >= 36; }));
  EXPECT_LE(http_->OpenConnections(), 4u);
  // The first 36 were closed to make room, oldest first.
  EXPECT_TRUE(idle.front()->ClosedByServer());
  EXPECT_EQ(StatusOf(Get(http_->Port(), "GET /x HTTP/1.1\r\n\r\n")), 200);
  EXPECT_LE(http_->OpenConnections(), 4u);
}

TEST_F(MonitorHttpTest, ReadTimeOutClosesIdleAndSlowConnections) {
  HttpLimits limits;
  limits.read_timeout_ms = 5000;
  StartServer(limits);
  RawClient idle(http_->Port());
  RawClient slow(http_->Port());
  ASSERT_TRUE(slow.Send("GET / HT"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return http_->OpenConnections() == 2; }));
  clock_.Advance(4000);
  ASSERT_TRUE(slow.Send("TP/1.1\r\n"));  // still going, but the time counts from the start
  clock_.Advance(1000);
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_TRUE(test_support::WaitUntil([&] { return http_->TimedOutConnections() == 2; }));
  EXPECT_EQ(handled_, 0);
}

TEST_F(MonitorHttpTest, AClientThatDoesNotReadItsAnswerIsClosed) {
  HttpLimits limits;
  limits.write_timeout_ms = 10000;
  http_ = std::make_unique<MonitorHttp>(limits);
  ASSERT_TRUE(http_->Start("127.0.0.1", 0, [](const HttpRequest&) {
    return HttpAnswer{200, "text/plain", std::string(32u * 1024 * 1024, 'a')};
  }));
  RawClient client(http_->Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
  // The answer is handed on at a moment the test cannot see: time goes on until then.
  ASSERT_TRUE(test_support::WaitUntil([&] {
    clock_.Advance(1000);
    return http_->TimedOutConnections() == 1;
  }));
  EXPECT_EQ(http_->OpenConnections(), 0u);
}

}  // namespace
}  // namespace pagora
