// Load tool for the message transport: opens many loopback connections to a listener
// whose message connections are all polled from one loop, as the main loop polls them,
// and reports how long a pass of that loop takes and how much memory the process holds.
//
// The polled side (main thread) accepts every connection into a message connection with
// the ROZ/Uzo command generator and answers every command it decodes with a text reply
// of --reply-bytes bytes, without waiting for the connection to be idle (as text replies
// of configuration commands are sent), so slow readers fill the send queues. A second
// thread plays the clients: most send WritePage and ReadPage commands and read all that
// comes back; --slow percent read only a little now and then; --reset percent close
// abruptly (a reset) after a while and connect again.
//
// Bounded: at most 1000 connections and 120 seconds; 127.0.0.1 only.
//
//   net_load_tool [--connections N] [--seconds S] [--reply-bytes B] [--interval-ms I]
//                 [--slow P] [--reset P] [--sleep-us U]
//
// The process's memory includes the load thread's own buffers (at most 64 KiB waiting
// to be sent per client); "connection buffers" counts the polled side's frame buffers.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/load_tool_options.h"
#include "transport/io_net_client.h"
#include "transport/io_object_encoder.h"
#include "transport/large_buffer.h"
#include "transport/slip_encoder.h"
#include "transport/stream_socket_client.h"
#include "transport/stream_socket_server.h"
#include "ttxnet/ttx_command_generator.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_replies.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace pagora;

struct Options {
  int connections = 300;
  int seconds = 10;
  int reply_bytes = 4096;
  int interval_ms = 100;  // between two commands of one client
  int slow_percent = 20;
  int reset_percent = 10;
  int sleep_us = 1000;  // the main loop's sleep between passes
};

// False, with the code to exit with, when the tool is not to run.
bool ParseOptions(int argc, char** argv, Options& o, int& exit_code) {
  bench::LoadToolOptions options("net_load_tool: ROZ/Uzo clients against a polled server");
  options.Number("--connections", o.connections, 1, 1000, "the connections the clients open");
  options.Number("--seconds", o.seconds, 1, 120, "the length of the run");
  options.Number("--reply-bytes", o.reply_bytes, 0, 1 << 20, "the bytes of each text reply");
  options.Number("--slow", o.slow_percent, 0, 100, "percent of the clients that read a little now and then");
  options.Number("--reset", o.reset_percent, 0, 100, "percent that reset and connect again");
  options.Number("--interval-ms", o.interval_ms, 1, 10000, "between two commands of a client");
  options.Number("--sleep-us", o.sleep_us, 0, 100000, "the main loop's sleep between passes");
  return options.Parse(argc, argv, exit_code);
}

// Resident and peak resident memory of the process, in KiB.
std::uint64_t StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

// ---------------------------------------------------------------- polled side

struct Stats {
  std::atomic<std::uint64_t> accepted{0};
  std::uint64_t frames = 0;
  std::uint64_t objects = 0;
  std::uint64_t replies = 0;
  std::uint64_t refused = 0;
  std::map<std::uint32_t, std::uint64_t> terminations;
};

class Session final : public IO_NetClientNotify {
 public:
  Session(Stats& stats, IO_OutputObject& reply) : stats_(stats), reply_(reply) {}

  IO_NetClientTemplate<TTXCommandGenerator>& Connection() { return connection_; }
  bool Dead() const { return dead_; }

  void FrameReceived() override { ++stats_.frames; }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    object.reset();
    ++stats_.objects;
    if (connection_.SendObject(reply_)) {
      ++stats_.replies;
    } else {
      ++stats_.refused;
    }
  }
  void Terminated(std::uint32_t code) override {
    ++stats_.terminations[code];
    dead_ = true;
  }

 private:
  Stats& stats_;
  IO_OutputObject& reply_;
  IO_NetClientTemplate<TTXCommandGenerator> connection_{*this};
  bool dead_ = false;
};

class Listener final : public NetServerNotify {
 public:
  Listener(Stats& stats, IO_OutputObject& reply) : stats_(stats), reply_(reply) {}
  StreamSocketServer& Server() { return server_; }
  std::vector<std::unique_ptr<Session>>& Sessions() { return sessions_; }

  void ClientConnected() override {
    auto session = std::make_unique<Session>(stats_, reply_);
    if (server_.AcceptClient(session->Connection().SocketNotify()).Ok()) {
      ++stats_.accepted;
      sessions_.push_back(std::move(session));
    }
  }
  void ListenerTerminated(NetError error) override {
    std::fprintf(stderr, "listener terminated: %.*s\n",
                 static_cast<int>(NetErrorText(error).size()), NetErrorText(error).data());
  }

 private:
  Stats& stats_;
  IO_OutputObject& reply_;
  StreamSocketServer server_{this};
  std::vector<std::unique_ptr<Session>> sessions_;
};

// ---------------------------------------------------------------- load side

std::string Frame(IO_OutputObject& object) {
  LargeBuffer<char, 4096> out;
  SLIP_Encoder sink(out);
  sink.BeginFrame();
  IO_ObjectEncoder().Encode(object, sink);
  sink.EndFrame();
  std::string frame;
  for (auto c = out.Begin(); !c.AtEnd();) {
    const auto chunk = c.Chunk();
    frame.append(chunk.data(), chunk.size());
    c.Advance(chunk.size());
  }
  return frame;
}

enum class Role { kNormal, kSlow, kResetter };

struct LoadClient {
  Role role = Role::kNormal;
  int fd = -1;
  bool connected = false;
  std::string out;
  std::size_t out_pos = 0;
  Clock::time_point next_send{};
  Clock::time_point next_read{};
  Clock::time_point reset_at{};
  Clock::time_point reconnect_at{};
};

class LoadGenerator {
 public:
  LoadGenerator(const Options& options, std::uint16_t port) : options_(options), port_(port) {
    IO_TTXWritePageCmd_NS_::OObj write;
    write.command.page_number = 0x100;
    std::array<std::uint8_t, 40> row{};
    for (int r = 1; r < 24; ++r) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<std::uint8_t>(0x20 + (i + static_cast<std::size_t>(r)) % 90);
      }
      write.command.page.SetPacket(r, row);
    }
    write_frame_ = Frame(write);
    IO_TTXReadPageCmd_NS_::OObj read;
    read.command.page_number = 0x100;
    read_frame_ = Frame(read);
    clients_.resize(static_cast<std::size_t>(options.connections));
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      const int slot = static_cast<int>(i * 100 / clients_.size());
      clients_[i].role = slot < options.slow_percent                           ? Role::kSlow
                         : slot < options.slow_percent + options.reset_percent ? Role::kResetter
                                                                               : Role::kNormal;
    }
  }

  // accepted: connections the listener has taken so far. New connections are opened
  // only while fewer than four wait for it, so that its backlog of five never overflows
  // (the kernel would drop the handshake and the client retry after a second).
  void Run(const std::atomic<bool>& stop, const std::atomic<std::uint64_t>& accepted) {
    std::size_t next_to_open = 0;
    std::vector<pollfd> fds;
    std::vector<std::size_t> index;
    while (!stop.load()) {
      const auto now = Clock::now();
      auto backlog_free = [&] { return opened_ < accepted.load() + 4; };
      while (next_to_open < clients_.size() && backlog_free()) Open(clients_[next_to_open++], now);
      fds.clear();
      index.clear();
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        LoadClient& c = clients_[i];
        if (c.fd < 0) {
          if (c.reconnect_at != Clock::time_point{} && now >= c.reconnect_at && backlog_free()) {
            Open(c, now);
          }
          continue;
        }
        short events = POLLIN;
        if (!c.connected || c.out_pos < c.out.size()) events |= POLLOUT;
        fds.push_back(pollfd{c.fd, events, 0});
        index.push_back(i);
      }
      ::poll(fds.data(), fds.size(), 1);
      for (std::size_t k = 0; k < fds.size(); ++k) Serve(clients_[index[k]], fds[k].revents, now);
    }
    for (LoadClient& c : clients_) {
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
    }
  }

  std::uint64_t resets() const { return resets_; }
  std::uint64_t bytes_in() const { return bytes_in_; }
  std::uint64_t connect_failures() const { return connect_failures_; }

 private:
  void Open(LoadClient& c, Clock::time_point now) {
    c.reconnect_at = {};
    ++opened_;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) {
      ++connect_failures_;
      --opened_;
      c.reconnect_at = now + std::chrono::milliseconds(100);
      return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 &&
        errno != EINPROGRESS) {
      Drop(c, now);
      ++connect_failures_;
      --opened_;
      return;
    }
    c.connected = false;
    c.out.clear();
    c.out_pos = 0;
    c.next_send = now;
    c.next_read = now;
    c.reset_at = now + std::chrono::milliseconds(200 + random_() % 1800);
  }

  void Drop(LoadClient& c, Clock::time_point now) {
    ::close(c.fd);
    c.fd = -1;
    c.connected = false;
    c.reconnect_at = now + std::chrono::milliseconds(50);
  }

  void Serve(LoadClient& c, short revents, Clock::time_point now) {
    if (!c.connected) {
      if ((revents & (POLLERR | POLLHUP)) != 0) {
        ++connect_failures_;
        Drop(c, now);
        return;
      }
      if ((revents & POLLOUT) == 0) return;
      c.connected = true;
    }
    if (c.role == Role::kResetter && now >= c.reset_at) {
      linger l{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ++resets_;
      Drop(c, now);
      return;
    }
    // A command every interval, as long as less than 64 KiB wait to go out.
    if (now >= c.next_send && c.out.size() - c.out_pos < 65536) {
      c.out += (random_() % 2 == 0) ? write_frame_ : read_frame_;
      c.next_send = now + std::chrono::milliseconds(options_.interval_ms);
    }
    while (c.out_pos < c.out.size()) {
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
      if (n <= 0) break;
      c.out_pos += static_cast<std::size_t>(n);
    }
    if (c.out_pos == c.out.size()) {
      c.out.clear();
      c.out_pos = 0;
    }
    // Normal clients read everything; slow ones 256 bytes every 100 ms.
    if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    if (c.role == Role::kSlow && now < c.next_read) return;
    char buf[16384];
    const std::size_t want = c.role == Role::kSlow ? 256 : sizeof buf;
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf, want, 0);
      if (n > 0) {
        bytes_in_ += static_cast<std::uint64_t>(n);
        if (c.role == Role::kSlow) {
          c.next_read = now + std::chrono::milliseconds(100);
          break;
        }
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) Drop(c, now);
      break;
    }
  }

  const Options& options_;
  std::uint16_t port_;
  std::vector<LoadClient> clients_;
  std::string write_frame_;
  std::string read_frame_;
  std::minstd_rand random_{12345};
  std::uint64_t resets_ = 0;
  std::uint64_t bytes_in_ = 0;
  std::uint64_t connect_failures_ = 0;
  std::uint64_t opened_ = 0;
};

void RaiseDescriptorLimit(Options& o) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(o.connections) * 2 + 64;
  if (r.rlim_cur < wanted) {
    r.rlim_cur = std::min(wanted, r.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
  if (r.rlim_cur < wanted) {
    o.connections = static_cast<int>((r.rlim_cur - 64) / 2);
    std::fprintf(stderr, "descriptor limit %llu: using %d connections\n",
                 static_cast<unsigned long long>(r.rlim_cur), o.connections);
  }
}

double Percentile(const std::vector<std::uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int refused = 0;
  if (!ParseOptions(argc, argv, options, refused)) return refused;
  RaiseDescriptorLimit(options);
  if (options.connections < 1) return 1;

  Stats stats;
  IO_TTXGenericReply_NS_::OObj reply;
  reply.SetText(std::string(static_cast<std::size_t>(options.reply_bytes), 'r'));
  Listener listener(stats, reply);
  if (const NetError e = listener.Server().Listen("127.0.0.1", 0); !e.Ok()) {
    std::fprintf(stderr, "listen failed: %.*s\n", static_cast<int>(NetErrorText(e).size()),
                 NetErrorText(e).data());
    return 1;
  }
  const std::uint16_t port = listener.Server().LocalPort();
  std::printf(
      "net_load_tool: %d connections (%d%% slow readers, %d%% resetting) for %d s on "
      "127.0.0.1/%u, a command per %d ms per client, replies of %d bytes\n",
      options.connections, options.slow_percent, options.reset_percent, options.seconds, port,
      options.interval_ms, options.reply_bytes);
  const std::uint64_t rss_start = StatusKiB("VmRSS:");

  std::atomic<bool> stop{false};
  LoadGenerator load(options, port);
  std::thread load_thread([&] { load.Run(stop, stats.accepted); });

  std::vector<std::uint32_t> pass_us;
  pass_us.reserve(static_cast<std::size_t>(options.seconds) * 1100 + 1000);
  std::size_t peak_sessions = 0;
  std::size_t peak_buffers = 0;
  std::uint64_t peak_rss = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  auto next_report = start + std::chrono::seconds(1);
  bool stopping = false;
  auto drain_end = end;
  for (;;) {
    const auto t0 = Clock::now();
    if (!stopping && t0 >= end) {
      stopping = true;
      stop.store(true);
      drain_end = t0 + std::chrono::milliseconds(500);
    }
    if (stopping && t0 >= drain_end) break;

    // One pass of the main loop's communication slice.
    listener.Server().Poll();
    auto& sessions = listener.Sessions();
    std::size_t buffers = 0;
    for (auto& s : sessions) {
      s->Connection().Poll();
      buffers += s->Connection().BufferBytes();
    }
    std::erase_if(sessions, [](const std::unique_ptr<Session>& s) { return s->Dead(); });
    const auto t1 = Clock::now();
    if (pass_us.size() < pass_us.capacity()) {
      pass_us.push_back(static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
    }
    peak_sessions = std::max(peak_sessions, sessions.size());
    peak_buffers = std::max(peak_buffers, buffers);

    if (t1 >= next_report) {
      next_report += std::chrono::seconds(1);
      const std::uint64_t rss = StatusKiB("VmRSS:");
      peak_rss = std::max(peak_rss, rss);
      std::printf(
          "  %3lld s: %zu connections, %llu objects, %llu replies, %llu refused, "
          "buffers %.1f MiB, RSS %.1f MiB\n",
          static_cast<long long>(
              std::chrono::duration_cast<std::chrono::seconds>(t1 - start).count()),
          sessions.size(), static_cast<unsigned long long>(stats.objects),
          static_cast<unsigned long long>(stats.replies),
          static_cast<unsigned long long>(stats.refused), static_cast<double>(buffers) / 1048576.0,
          static_cast<double>(rss) / 1024.0);
      std::fflush(stdout);
    }
    if (options.sleep_us > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(options.sleep_us));
  }
  load_thread.join();
  const std::uint64_t rss_end = StatusKiB("VmRSS:");
  const std::uint64_t hwm = StatusKiB("VmHWM:");

  std::vector<std::uint32_t> sorted = pass_us;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (const std::uint32_t v : sorted) mean += v;
  if (!sorted.empty()) mean /= static_cast<double>(sorted.size());

  std::printf("accepted %llu, peak open %zu, client resets %llu, connect failures %llu\n",
              static_cast<unsigned long long>(stats.accepted.load()), peak_sessions,
              static_cast<unsigned long long>(load.resets()),
              static_cast<unsigned long long>(load.connect_failures()));
  std::printf(
      "frames %llu, objects %llu, replies %llu, refused (queue full) %llu, "
      "client bytes read %llu\n",
      static_cast<unsigned long long>(stats.frames), static_cast<unsigned long long>(stats.objects),
      static_cast<unsigned long long>(stats.replies),
      static_cast<unsigned long long>(stats.refused),
      static_cast<unsigned long long>(load.bytes_in()));
  std::printf("terminations by IO/Net code:");
  for (const auto& [code, count] : stats.terminations) {
    std::printf(" %u x%llu", code, static_cast<unsigned long long>(count));
  }
  std::printf("\n");
  std::printf(
      "loop passes %zu; pass time us: mean %.0f, p50 %.0f, p99 %.0f, p99.9 %.0f, "
      "max %.0f\n",
      sorted.size(), mean, Percentile(sorted, 0.5), Percentile(sorted, 0.99),
      Percentile(sorted, 0.999), sorted.empty() ? 0.0 : sorted.back());
  std::printf(
      "memory: RSS start %.1f MiB, peak %.1f MiB (sampled %.1f), end %.1f MiB; "
      "connection buffers peak %.1f MiB\n",
      static_cast<double>(rss_start) / 1024.0, static_cast<double>(hwm) / 1024.0,
      static_cast<double>(peak_rss) / 1024.0, static_cast<double>(rss_end) / 1024.0,
      static_cast<double>(peak_buffers) / 1048576.0);
  return 0;
}
