// Load tool for the real servers: an InserterCore runs in this process on the virtual
// card at real-time pace (PAL, 50 fields a second) with a ROZ/Uzo link and a RAP server
// on loopback ports, its main loop on the main thread as pagorad runs it. Client
// threads, made of the system's own client classes, load it:
//
// - Editorial clients (--clients N) each log on and then write a page of their own in a
//   loop for --seconds, one write in flight per client (after each Reply, --interval-ms
//   of think time). Reported: writes per second, reply latency (median, p99, max), the
//   replies other than 0, the repository writer's batches, the process's memory, the
//   longest main-loop pass.
// - RAP clients (--rap-clients M) open sessions, alternately on a service with lines of
//   its own ("Reserved", lines 6 and 318) and one sharing the page lines ("Shared"),
//   and send Writes of --rap-batch packets as fast as the replies come (the server holds
//   a Write until it fits). A recorder on the card's output counts, field by field, the
//   packets of each service that went on air: packets inserted per second against
//   "Max Packets", and the fullest window of "Mean Periode" against the limit.
//
// - A subtitling workstation (--subtitles N) speaks Newfor to a subtitle link: it sends
//   N subtitles to page 888, one every --subtitle-interval-ms, each a buffer and then
//   Display, and waits for the subtitle page's header (C4 set) to leave the card.
//   Reported: the time from sending Display to that header on the card's output
//   (median, p99, max), and from Display to its ACK. --pages P fills the carousel with
//   P page sets first, so that the subtitle competes with a carousel on air.
//
// Both kinds connect four at a time: the listeners keep a backlog of five and accept one
// connection per main-loop pass, so a larger burst would wait on the kernel's handshake
// retransmissions (seconds) and measure that instead of the servers.
//
// Underflows (fields the card had to send blank because the generator thread was late)
// must be 0: the card's own count, the fields the recorder saw marked, and the
// generator interface's status item sampled once a second. The exit code is 1 when one
// was seen or a client could not log on or open its session.
//
//   editorial_load_tool [--clients N] [--rap-clients M] [--seconds S] [--interval-ms I]
//                       [--rap-batch B] [--reserved-max P] [--shared-max P]
//                       [--mean-periode S] [--sleep-ms T] [--backup never|changes]
//                       [--subtitles N] [--subtitle-interval-ms I] [--pages P]
//                       [--queue-fields F] [--interrupt-every S] [--monitor] [--interleave]
//
// --interrupt-every S writes an interrupted page (899, include and interrupt) every S
// seconds from a client of its own and reports, in fields, when its header went on air
// after the write was sent and after its Reply came (the commit lies between).
// --monitor runs the monitor on a free port and polls /metrics and /api/status once a
// second. --interleave transmits with the magazines interleaved, as the shipped
// pagorad.ini does. The resident memory is reported once a minute.
//
// Bounded: at most 1000 editorial and 100 RAP clients, 120 seconds; 127.0.0.1 only. The
// program folder (pagorad.ini, the secrets file, the repository) is a fresh folder under
// /tmp, removed at the end.
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "access/access_secrets.h"
#include "app/core/console_keys.h"
#include "app/core/inserter_core.h"
#include "bench/load_tool_options.h"
#include "inserter/card_output.h"
#include "inserter/virtual_inserter_card.h"
#include "rap/rap_objects.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"
#include "tools/pagoctl/subtitle_player.h"
#include "transport/io_net_client.h"
#include "transport/stream_socket_client.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_replies.h"
#include "ttxnet/ttx_reply_generator.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace pagora;

constexpr int kFieldsPerSecond = 50;
constexpr std::size_t kServices = 2;
constexpr std::array<std::string_view, kServices> kServiceNames = {"Reserved", "Shared"};
// The bytes after the packet address that mark a packet as one of ours: "RAP" and the
// service's index.
constexpr std::array<std::uint8_t, 3> kMarker = {'R', 'A', 'P'};

struct Options {
  int clients = 10;
  int rap_clients = 0;
  int seconds = 10;
  int interval_ms = 0;
  int rap_batch = 10;
  int reserved_max = 40;  // "Max Packets" of the service on lines 6 and 318 (50 a second)
  int shared_max = 200;   // "Max Packets" of the service sharing the page lines
  int mean_periode = 2;
  int sleep_ms = 5;  // "msSleep" of the main loop
  int queue_fields = 1;  // the card's queue, as the shipped pagorad.ini has it
  std::string backup = "On Changes";
  int interrupt_every = 0;  // seconds; 0: no interrupted pages
  bool monitor = false;
  bool interleave = false;  // the magazines interleaved, as shipped
  int subtitles = 0;               // Newfor subtitles to send to page 888
  int subtitle_interval_ms = 100;  // between two Displays
  int pages = 0;                   // page sets put into the carousel before the run
};

// False, with the code to exit with, when the tool is not to run.
bool ParseOptions(int argc, char** argv, Options& o, int& exit_code) {
  bench::LoadToolOptions options(
      "editorial_load_tool: clients of every kind against an InserterCore");
  options.Number("--clients", o.clients, 0, 1000, "editorial clients");
  options.Number("--rap-clients", o.rap_clients, 0, 100, "RAP clients");
  options.Number("--seconds", o.seconds, 1, 900, "the length of the run");
  options.Number("--interval-ms", o.interval_ms, 0, 10000, "think time after each Reply");
  options.Number("--rap-batch", o.rap_batch, 1, 1000, "packets of each RAP Write");
  options.Number("--reserved-max", o.reserved_max, 1, 9999, "Max Packets of \"Reserved\"");
  options.Number("--shared-max", o.shared_max, 1, 9999, "Max Packets of \"Shared\"");
  options.Number("--mean-periode", o.mean_periode, 1, 60, "Mean Periode of the services");
  options.Number("--sleep-ms", o.sleep_ms, 0, 100, "msSleep of the main loop");
  options.Number("--interrupt-every", o.interrupt_every, 1, 600,
                 "seconds between two interrupted pages");
  options.Number("--subtitles", o.subtitles, 0, 10000, "Newfor subtitles to page 888");
  options.Number("--subtitle-interval-ms", o.subtitle_interval_ms, 20, 10000,
                 "between two Displays");
  options.Number("--pages", o.pages, 0, 800, "page sets in the carousel before the run");
  options.Number("--queue-fields", o.queue_fields, 1, 16, "the card's queue");
  std::string backup = "changes";
  options.Word("--backup", backup, {"never", "changes"}, "when the repository is written");
  options.Switch("--monitor", o.monitor, "run the monitor and poll it");
  options.Switch("--interleave", o.interleave, "the magazines interleaved");
  if (!options.Parse(argc, argv, exit_code)) return false;
  o.backup = backup == "never" ? "Never" : "On Changes";
  if (o.clients + o.rap_clients + o.subtitles > 0) return true;
  std::fputs("at least one client: --clients, --rap-clients or --subtitles\n", stderr);
  options.PrintUsage();
  exit_code = 2;
  return false;
}

std::uint64_t StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line)) {
    if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
  }
  return 0;
}

// Processor time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  rusage u{};
  if (::getrusage(RUSAGE_THREAD, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpuSeconds() {
  rusage u{};
  if (::getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Percentile(const std::vector<std::uint32_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[i];
}

// A loopback port nobody listened on a moment ago.
std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool RaiseDescriptorLimit(rlim_t wanted) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= wanted) return true;
  r.rlim_cur = std::min(wanted, r.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur >= wanted;
}

// ---------------------------------------------------------------- what went on air

// On the card's thread: counts, per field, the packets of each RAP service on air and
// the fields that went out blank for want of a field from the generator.
class AirRecorder final : public CardOutput {
 public:
  explicit AirRecorder(std::size_t max_fields) : max_fields_(max_fields) {
    for (auto& counts : per_field_) {
      counts = std::make_unique<std::atomic<std::uint16_t>[]>(max_fields);
    }
  }

  // The next header of the probe page on air from now on is recorded (HeaderField).
  void ArmProbe() {
    probe_header_field_.store(0, std::memory_order_relaxed);
    probe_armed_.store(true, std::memory_order_release);
  }
  // The field whose header of the probe page came first after ArmProbe, 0 while none.
  std::uint64_t ProbeHeaderField() const {
    return probe_header_field_.load(std::memory_order_acquire);
  }
  static constexpr std::size_t kMaxSubtitleHeaders = 1u << 16;

  void WriteField(const AirField& field) override {
    fields_.store(field.index + 1, std::memory_order_release);
    if (field.underflow) underflows_.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t others = 0;
    for (std::size_t i = 0; i < field.line_count; ++i) {
      const AirLine& line = field.lines[i];
      if (!line.carries_packet()) continue;
      const std::uint8_t* p = line.packet();
      if (probe_armed_.load(std::memory_order_acquire) && IsProbeHeader(p)) {
        probe_armed_.store(false, std::memory_order_relaxed);
        probe_header_field_.store(field.index + 1, std::memory_order_release);
      }
      if (IsSubtitleHeader(p)) {
        const std::uint64_t n = subtitle_headers_.load(std::memory_order_relaxed);
        if (n < kMaxSubtitleHeaders) {
          subtitle_header_ns_[n] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       SteadyClock::now().time_since_epoch())
                                       .count();
          subtitle_headers_.store(n + 1, std::memory_order_release);
        }
      }
      if (std::equal(kMarker.begin(), kMarker.end(), p + 2) && p[5] < kServices) {
        if (field.index < max_fields_) {
          per_field_[p[5]][field.index].fetch_add(1, std::memory_order_relaxed);
        }
      } else {
        ++others;
      }
    }
    other_packets_.fetch_add(others, std::memory_order_relaxed);
  }

  std::uint64_t fields() const { return fields_.load(std::memory_order_acquire); }
  // The last page the editorial clients write (they take pages from 100 on).
  static constexpr std::uint32_t kProbePage = 0x899;
  // Headers of page 888 with C4 (erase page), the mark of a new subtitle, that left the
  // card, and when the n-th did (steady clock, ns).
  std::uint64_t subtitle_headers() const {
    return subtitle_headers_.load(std::memory_order_acquire);
  }
  std::int64_t subtitle_header_ns(std::uint64_t n) const { return subtitle_header_ns_[n]; }
  std::uint64_t underflows() const { return underflows_.load(std::memory_order_relaxed); }
  std::uint64_t other_packets() const { return other_packets_.load(std::memory_order_relaxed); }
  // Packets of a service on air in fields [from, to).
  std::uint64_t Packets(std::size_t service, std::uint64_t from, std::uint64_t to) const {
    std::uint64_t sum = 0;
    for (std::uint64_t f = from; f < std::min<std::uint64_t>(to, max_fields_); ++f) {
      sum += per_field_[service][f].load(std::memory_order_relaxed);
    }
    return sum;
  }
  // The most packets of a service in any window of `window` fields within [from, to).
  std::uint64_t FullestWindow(std::size_t service, std::uint64_t from, std::uint64_t to,
                              std::uint64_t window) const {
    to = std::min<std::uint64_t>(to, max_fields_);
    if (to < from + window) return Packets(service, from, to);
    std::uint64_t sum = Packets(service, from, from + window);
    std::uint64_t best = sum;
    for (std::uint64_t f = from + window; f < to; ++f) {
      sum += per_field_[service][f].load(std::memory_order_relaxed);
      sum -= per_field_[service][f - window].load(std::memory_order_relaxed);
      best = std::max(best, sum);
    }
    return best;
  }

 private:
  // Row 0 of the probe page's magazine (8 is coded 0) with its units and tens and C9
  // (interrupted sequence) set: not its regular header from the carousel.
  static bool IsProbeHeader(const std::uint8_t* p) {
    const int address = Hamming84Decode(p[0]) | Hamming84Decode(p[1]) << 4;
    return address >= 0 && (address & 7) == (kProbePage >> 8 & 7) && address >> 3 == 0 &&
           Hamming84Decode(p[2]) == static_cast<int>(kProbePage & 0xF) &&
           Hamming84Decode(p[3]) == static_cast<int>(kProbePage >> 4 & 0xF) &&
           (Hamming84Decode(p[8]) & 4) != 0;
  }

  const std::size_t max_fields_;
  std::atomic<bool> probe_armed_{false};
  std::atomic<std::uint64_t> probe_header_field_{0};
  std::array<std::unique_ptr<std::atomic<std::uint16_t>[]>, kServices> per_field_;
  std::atomic<std::uint64_t> fields_{0};
  std::atomic<std::uint64_t> underflows_{0};
  std::atomic<std::uint64_t> other_packets_{0};
  std::atomic<std::uint64_t> subtitle_headers_{0};
  std::vector<std::int64_t> subtitle_header_ns_ = std::vector<std::int64_t>(kMaxSubtitleHeaders);

  static bool IsSubtitleHeader(const std::uint8_t* p) {
    const int a = Hamming84Decode(p[0]);
    const int b = Hamming84Decode(p[1]);
    if (a < 0 || b < 0 || ((a >> 3) | (b << 1)) != 0 || (a & 7) != 0) return false;  // 8/0
    const int units = Hamming84Decode(p[2]);
    const int tens = Hamming84Decode(p[3]);
    const int s2 = Hamming84Decode(p[5]);
    return units == 8 && tens == 8 && s2 >= 0 && (s2 & 8) != 0;
  }
};

// ---------------------------------------------------------------- editorial clients

class EditorClient final : public IO_NetClientNotify {
 public:
  EditorClient(std::uint32_t page_number, std::uint64_t& events, std::uint32_t write_flags = 1)
      : page_number_(page_number), events_(events) {
    write_.command.page_number = page_number;
    write_.command.write_flags = write_flags;
    TTXTransmitPage& page = write_.command.page;
    page.SetPageNumber(page_number);
    for (int row = 2; row <= 23; ++row) {
      page.SetText(row, 0, "Load tool row text, forty columns wide..");
    }
  }

  enum class Phase { kIdle, kConnecting, kLoggingOn, kReady, kWriting, kDone, kFailed };

  void Open(std::uint16_t port) {
    socket_ = std::make_unique<StreamSocketClient>(&messages_.SocketNotify());
    phase_ = socket_->Connect("127.0.0.1", port, 30000).Ok() ? Phase::kConnecting : Phase::kFailed;
  }
  void Poll() {
    if (phase_ == Phase::kConnecting) {
      if (!socket_->Poll().Ok()) phase_ = Phase::kFailed;
      return;
    }
    if (phase_ != Phase::kIdle && phase_ != Phase::kFailed && phase_ != Phase::kDone) {
      messages_.Poll();
    }
  }
  void Logon(const std::string& password) {
    IO_TTXLogonCmd_NS_::OObj logon;
    logon.command.user_name = "Administrator";
    logon.command.password = password;
    phase_ = messages_.SendObject(logon) ? Phase::kLoggingOn : Phase::kFailed;
  }
  // One write of the page with a new first row; the reply ends it.
  bool Write(SteadyClock::time_point now) {
    char row[41];
    std::snprintf(row, sizeof row, "Page %03X write %-10llu", page_number_,
                  static_cast<unsigned long long>(++writes_started_));
    write_.command.page.SetText(1, 0, std::string_view(row));
    if (!messages_.SendObject(write_)) return false;
    sent_at_ = now;
    phase_ = Phase::kWriting;
    return true;
  }
  void Close() {
    socket_.reset();
    phase_ = Phase::kDone;
  }

  Phase phase() const { return phase_; }
  bool connected() const { return connected_; }
  // The reply to the logon or the last write: its code, or -1 while none came.
  int TakeReply() {
    const int r = reply_;
    reply_ = -1;
    return r;
  }
  SteadyClock::time_point sent_at() const { return sent_at_; }
  void SetPhase(Phase p) { phase_ = p; }
  SteadyClock::time_point next_write{};
  bool settled = false;  // logged on, or failed to

 private:
  void Connected() override {
    connected_ = true;
    ++events_;
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    ++events_;
    if (auto* reply = dynamic_cast<IO_TTXReply_NS_::IObj*>(object.get())) reply_ = reply->result;
  }
  void Terminated(std::uint32_t /*code*/) override {
    ++events_;
    connected_ = false;
    phase_ = Phase::kFailed;
  }

  std::uint32_t page_number_;
  std::uint64_t& events_;
  IO_TTXWritePageCmd_NS_::OObj write_;
  IO_NetClientTemplate<TTXReplyGenerator> messages_{*this};
  std::unique_ptr<StreamSocketClient> socket_;
  Phase phase_ = Phase::kIdle;
  bool connected_ = false;
  int reply_ = -1;
  std::uint64_t writes_started_ = 0;
  SteadyClock::time_point sent_at_{};
};

struct EditorResults {
  int logged_on = 0;
  int failed = 0;
  int dropped = 0;  // connections that ended during the measured window
  double connect_seconds = 0;
  double window_seconds = 0;
  std::uint64_t writes = 0;
  std::map<int, std::uint64_t> refused;  // reply code -> count
  std::vector<std::uint32_t> latency_us;
};

// All editorial clients on one thread, polled in turn as the server's main loop polls
// its connections. Connections are opened while fewer than four wait for their logon
// reply, so that the listener's short backlog never drops a handshake.
class EditorLoad {
 public:
  EditorLoad(const Options& o, std::uint16_t port, std::string password)
      : options_(o), port_(port), password_(std::move(password)) {
    std::vector<std::uint32_t> pages;
    for (std::uint32_t p = 0x100; p <= 0x8FF; ++p) {
      if (TTXCarrousel::IsValidPageNumber(p) && (p & 0xFF) <= 0x99 && (p & 0x0F) <= 9) {
        pages.push_back(p);
      }
    }
    for (int i = 0; i < o.clients; ++i) {
      clients_.push_back(std::make_unique<EditorClient>(
          pages[static_cast<std::size_t>(i) % pages.size()], events_));
    }
    results_.latency_us.reserve(1u << 20);
  }

  void Run(const std::atomic<bool>& abort) {
    const auto start = SteadyClock::now();
    std::size_t next_to_open = 0;
    int waiting = 0;  // opened, logon not answered
    const auto connect_limit = start + std::chrono::seconds(60);
    // Connect and log on every client.
    while (!abort.load() && SteadyClock::now() < connect_limit) {
      while (next_to_open < clients_.size() && waiting < 4) {
        clients_[next_to_open++]->Open(port_);
        ++waiting;
      }
      const std::uint64_t before = events_;
      int settled = 0;
      for (auto& c : clients_) {
        c->Poll();
        if (c->phase() == EditorClient::Phase::kConnecting && c->connected()) c->Logon(password_);
        if (c->phase() == EditorClient::Phase::kLoggingOn) {
          const int r = c->TakeReply();
          if (r == 0) c->SetPhase(EditorClient::Phase::kReady);
          if (r > 0) c->SetPhase(EditorClient::Phase::kFailed);
        }
        const bool ready = c->phase() == EditorClient::Phase::kReady;
        if (!c->settled && (ready || c->phase() == EditorClient::Phase::kFailed)) {
          c->settled = true;
          --waiting;
          if (!ready) ++results_.failed;
        }
        if (c->settled) ++settled;
      }
      if (settled == static_cast<int>(clients_.size())) break;
      if (events_ == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& c : clients_) {
      if (c->phase() == EditorClient::Phase::kReady) ++results_.logged_on;
    }
    const auto window_start = SteadyClock::now();
    results_.connect_seconds = std::chrono::duration<double>(window_start - start).count();
    window_started_.store(true);

    // The measured window: a write in flight per client.
    const auto window_end = window_start + std::chrono::seconds(options_.seconds);
    const auto think = std::chrono::milliseconds(options_.interval_ms);
    for (auto& c : clients_) c->next_write = window_start;
    for (;;) {
      const auto now = SteadyClock::now();
      if (abort.load() || now >= window_end) break;
      const std::uint64_t before = events_;
      for (auto& c : clients_) {
        c->Poll();
        if (c->phase() == EditorClient::Phase::kWriting) {
          const int r = c->TakeReply();
          if (r < 0) continue;
          const auto t = SteadyClock::now();
          if (r == 0) {
            ++results_.writes;
            if (results_.latency_us.size() < results_.latency_us.capacity()) {
              results_.latency_us.push_back(static_cast<std::uint32_t>(
                  std::chrono::duration_cast<std::chrono::microseconds>(t - c->sent_at()).count()));
            }
          } else {
            ++results_.refused[r];
          }
          c->SetPhase(EditorClient::Phase::kReady);
          c->next_write = t + think;
        }
        if (c->phase() == EditorClient::Phase::kReady && now >= c->next_write) {
          if (!c->Write(now)) ++results_.refused[-1];
        }
      }
      if (events_ == before) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    results_.window_seconds =
        std::chrono::duration<double>(SteadyClock::now() - window_start).count();
    int failed_at_end = 0;
    for (auto& c : clients_) {
      if (c->phase() == EditorClient::Phase::kFailed) ++failed_at_end;
      c->Close();
    }
    results_.dropped = failed_at_end - results_.failed;
  }

  bool window_started() const { return window_started_.load(); }
  EditorResults& results() { return results_; }

 private:
  const Options& options_;
  std::uint16_t port_;
  std::string password_;
  std::uint64_t events_ = 0;
  std::vector<std::unique_ptr<EditorClient>> clients_;
  EditorResults results_;
  std::atomic<bool> window_started_{false};
};

// ---------------------------------------------------------------- RAP clients

class RapClient final : public IO_NetClientNotify {
 public:
  RapClient(std::size_t service, int batch, std::uint64_t& events)
      : service_(service), events_(events) {
    // Packet X/31 of magazine 8 (independent data lines), marked with the service.
    write_.command.count = static_cast<std::uint32_t>(batch);
    write_.command.packets.assign(static_cast<std::size_t>(batch) * kPacketSize, 0x20);
    for (int i = 0; i < batch; ++i) {
      std::uint8_t* p = write_.command.packets.data() + static_cast<std::size_t>(i) * kPacketSize;
      p[0] = Hamming84Nibble(0x0 | ((31u & 1u) << 3));
      p[1] = Hamming84Nibble(31u >> 1);
      std::copy(kMarker.begin(), kMarker.end(), p + 2);
      p[5] = static_cast<std::uint8_t>(service);
    }
  }

  void Open(std::uint16_t port) {
    socket_ = std::make_unique<StreamSocketClient>(&messages_.SocketNotify());
    const NetError e = socket_->Connect("127.0.0.1", port, 30000);
    if (!e.Ok()) Fail(100 + e.code);
  }
  void Poll() {
    if (failed_ || socket_ == nullptr) return;
    if (!connected_) {
      if (const NetError e = socket_->Poll(); !e.Ok()) Fail(100 + e.code);
      return;
    }
    messages_.Poll();
  }
  bool SendOpen(const std::string& password) {
    IO_RawPacketOpenCmd_NS_::OObj open;
    open.command.user_name = "Administrator";
    open.command.password = password;
    open.command.service_name = std::string(kServiceNames[service_]);
    return messages_.SendObject(open);
  }
  bool SendWrite() { return messages_.SendObject(write_); }
  void Close() { socket_.reset(); }

  int TakeReply() {
    const int r = reply_;
    reply_ = -1;
    return r;
  }
  bool connected() const { return connected_; }
  bool failed() const { return failed_; }
  // Why it ended: an IO/Net termination code, or 100 + the socket's error code.
  std::uint32_t end_code() const { return end_code_; }
  std::size_t service() const { return service_; }
  std::uint32_t batch() const { return write_.command.count; }
  int step = 0;  // 0 connecting, 1 opening, 2 writing, 3 refused

 private:
  void Connected() override {
    connected_ = true;
    ++events_;
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    ++events_;
    if (auto* reply = dynamic_cast<IO_RawPacketReply_NS_::RawPacketReply*>(object.get())) {
      reply_ = static_cast<int>(reply->result);
    }
  }
  void Terminated(std::uint32_t code) override {
    ++events_;
    connected_ = false;
    Fail(code);
  }
  void Fail(std::uint32_t code) {
    if (!failed_) end_code_ = code;
    failed_ = true;
  }

  std::size_t service_;
  std::uint64_t& events_;
  IO_RawPacketWriteCmd_NS_::OObj write_;
  IO_NetClientTemplate<RawPacketReplyGenerator> messages_{*this};
  std::unique_ptr<StreamSocketClient> socket_;
  bool connected_ = false;
  bool failed_ = false;
  std::uint32_t end_code_ = 0;
  int reply_ = -1;
};

// ---------------------------------------------------------------- interrupted pages

// Writes the probe page as an interrupted page every few seconds and measures, in
// fields of the air, when its header went out.
class InterruptProbe {
 public:
  InterruptProbe(const Options& o, std::uint16_t port, std::string password, AirRecorder& air)
      : every_(std::chrono::seconds(o.interrupt_every)),
        port_(port),
        password_(std::move(password)),
        air_(air) {}

  void Run(const std::atomic<bool>& abort) {
    client_.Open(port_);
    auto next = SteadyClock::now() + every_;
    bool writing = false;
    bool waiting_for_air = false;
    std::uint64_t sent_field = 0;
    std::uint64_t reply_field = 0;
    auto air_limit = SteadyClock::now();
    while (!abort.load()) {
      client_.Poll();
      const auto now = SteadyClock::now();
      if (client_.phase() == EditorClient::Phase::kConnecting && client_.connected()) {
        client_.Logon(password_);
      } else if (client_.phase() == EditorClient::Phase::kLoggingOn) {
        const int r = client_.TakeReply();
        if (r == 0) client_.SetPhase(EditorClient::Phase::kReady);
        if (r > 0) client_.SetPhase(EditorClient::Phase::kFailed);
      } else if (client_.phase() == EditorClient::Phase::kFailed) {
        failed_ = true;
        return;
      }
      if (writing) {
        const int r = client_.TakeReply();
        if (r >= 0) {
          writing = false;
          client_.SetPhase(EditorClient::Phase::kReady);
          if (r != 0) {
            ++refused_;
            last_refusal_ = r;
          }
          reply_field = air_.fields();
          waiting_for_air = r == 0;
          air_limit = now + std::chrono::seconds(5);
        }
      }
      if (waiting_for_air) {
        if (const std::uint64_t header = air_.ProbeHeaderField(); header != 0) {
          after_send_.push_back(static_cast<int>(header - sent_field));
          after_reply_.push_back(static_cast<int>(header - reply_field));
          waiting_for_air = false;
        } else if (now > air_limit) {
          ++missing_;
          waiting_for_air = false;
        }
      }
      if (!writing && !waiting_for_air && client_.phase() == EditorClient::Phase::kReady &&
          now >= next) {
        next += every_;
        air_.ArmProbe();
        sent_field = air_.fields();
        writing = client_.Write(now);
        if (!writing) failed_ = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void Report() {
    const auto median = [](std::vector<int> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? -1 : v[v.size() / 2];
    };
    const auto low = [](const std::vector<int>& v) {
      return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
    };
    const auto high = [](const std::vector<int>& v) {
      return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "interrupted pages: %zu on air, %d not seen within 5 s, %d refused (last with %d)%s; "
        "header on air, "
        "in fields, after the write was sent: median %d (%d-%d); after its Reply: median %d "
        "(%d-%d)\n",
        after_send_.size(), missing_, refused_, last_refusal_,
        failed_ ? ", the client failed" : "",
        median(after_send_), low(after_send_), high(after_send_), median(after_reply_),
        low(after_reply_), high(after_reply_));
  }
  bool ok() const { return !failed_ && missing_ == 0 && refused_ == 0; }

 private:
  const std::chrono::seconds every_;
  const std::uint16_t port_;
  const std::string password_;
  AirRecorder& air_;
  std::uint64_t events_ = 0;
  EditorClient client_{AirRecorder::kProbePage, events_, /*include and interrupt*/ 3};
  std::vector<int> after_send_;
  std::vector<int> after_reply_;
  int missing_ = 0;
  int refused_ = 0;
  int last_refusal_ = 0;
  bool failed_ = false;
};

// ---------------------------------------------------------------- the monitor

// Asks the monitor for /metrics and /api/status once a second, as a scraper and an open
// browser page do.
class MonitorPoller {
 public:
  explicit MonitorPoller(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(2);
    client_.set_read_timeout(5);
  }
  void Run(const std::atomic<bool>& abort) {
    auto next = SteadyClock::now();
    while (!abort.load()) {
      if (SteadyClock::now() >= next) {
        next += std::chrono::seconds(1);
        for (const char* path : {"/metrics", "/api/status"}) {
          const auto result = client_.Get(path);
          ++(result && result->status == 200 ? answered_ : failed_);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Report() const {
    std::printf("monitor: %d requests answered 200, %d failed\n", answered_, failed_);
  }
  bool ok() const { return failed_ == 0 && answered_ > 0; }

 private:
  httplib::Client client_;
  int answered_ = 0;
  int failed_ = 0;
};

struct RapResults {
  int opened = 0;
  int failed = 0;
  std::array<std::uint64_t, kServices> acknowledged{};
  std::map<int, std::uint64_t> refused;
  std::map<std::uint32_t, int> ended;  // end code -> connections
  double connect_seconds = 0;
  std::uint64_t window_start_field = 0;
  std::uint64_t window_end_field = 0;
};

class RapLoad {
 public:
  RapLoad(const Options& o, std::uint16_t port, std::string password, const AirRecorder& air)
      : options_(o), port_(port), password_(std::move(password)), air_(air) {
    for (int i = 0; i < o.rap_clients; ++i) {
      clients_.push_back(std::make_unique<RapClient>(static_cast<std::size_t>(i) % kServices,
                                                     o.rap_batch, events_));
    }
  }

  // Sessions are opened while fewer than four wait for their Open reply, as the
  // editorial clients log on.
  void Run(const std::atomic<bool>& abort) {
    const auto start = SteadyClock::now();
    const auto limit = start + std::chrono::seconds(60);
    std::size_t next_to_open = 0;
    int waiting = 0;
    bool all_settled = false;
    while (!abort.load() && !all_settled && SteadyClock::now() < limit) {
      while (next_to_open < clients_.size() && waiting < 4) {
        clients_[next_to_open++]->Open(port_);
        ++waiting;
      }
      all_settled = next_to_open == clients_.size();
      for (std::size_t i = 0; i < next_to_open; ++i) {
        RapClient& c = *clients_[i];
        const int step_before = c.step;
        c.Poll();
        if (c.step == 0 && c.connected()) c.step = c.SendOpen(password_) ? 1 : 3;
        if (c.step == 1) {
          const int r = c.TakeReply();
          if (r == 0) c.step = 2;
          if (r > 0) c.step = 3;
        }
        if (c.failed() && c.step < 2) c.step = 3;
        if (step_before < 2 && c.step >= 2) --waiting;
        if (c.step < 2) all_settled = false;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    results_.connect_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    for (auto& c : clients_) {
      if (c->step == 2) {
        ++results_.opened;
      } else {
        ++results_.failed;
        if (c->failed()) ++results_.ended[c->end_code()];
      }
    }
    results_.window_start_field = air_.fields();
    const auto end = SteadyClock::now() + std::chrono::seconds(options_.seconds);
    std::vector<bool> in_flight(clients_.size(), false);
    while (!abort.load() && SteadyClock::now() < end) {
      const std::uint64_t before = events_;
      for (std::size_t i = 0; i < clients_.size(); ++i) {
        RapClient& c = *clients_[i];
        if (c.step != 2 || c.failed()) continue;
        c.Poll();
        if (in_flight[i]) {
          const int r = c.TakeReply();
          if (r < 0) continue;
          in_flight[i] = false;
          if (r == 0) {
            results_.acknowledged[c.service()] += c.batch();
          } else {
            ++results_.refused[r];
          }
        }
        if (!in_flight[i]) in_flight[i] = c.SendWrite();
      }
      if (events_ == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    results_.window_end_field = air_.fields();
    for (auto& c : clients_) c->Close();
  }

  RapResults& results() { return results_; }

 private:
  const Options& options_;
  std::uint16_t port_;
  std::string password_;
  const AirRecorder& air_;
  std::uint64_t events_ = 0;
  std::vector<std::unique_ptr<RapClient>> clients_;
  RapResults results_;
};

// ---------------------------------------------------------------- subtitles

struct SubtitleResults {
  bool connected = false;
  int sent = 0;
  int naks = 0;
  int unanswered = 0;  // no ACK or NAK within 5 s
  int not_seen = 0;    // no new header within 2 s
  std::vector<std::uint32_t> air_us;  // Display sent -> header off the card
  std::vector<std::uint32_t> ack_us;  // Display sent -> ACK
  // ACK received -> header off the card: the server answers once the page is in the
  // interrupt queue, so this is the way from there to the air (less the ACK's travel).
  std::vector<std::uint32_t> queued_us;
};

// A subtitling workstation on a blocking loopback socket, on its own thread.
class SubtitleLoad {
 public:
  SubtitleLoad(const Options& o, std::uint16_t port, const AirRecorder& air)
      : options_(o), port_(port), air_(air) {}
  ~SubtitleLoad() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Run(const std::atomic<bool>& abort, const std::function<bool()>& load_ready) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    results_.connected = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!results_.connected || Exchange(NewforSetPageMessage(0x888)) != 0x06) return;
    while (!abort.load() && !load_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    results_.air_us.reserve(static_cast<std::size_t>(options_.subtitles));
    results_.ack_us.reserve(static_cast<std::size_t>(options_.subtitles));
    results_.queued_us.reserve(static_cast<std::size_t>(options_.subtitles));
    const auto start = SteadyClock::now();
    for (int i = 0; i < options_.subtitles && !abort.load(); ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(i * options_.subtitle_interval_ms));
      char text[40];
      std::snprintf(text, sizeof text, "Subtitle %05d", i);
      const std::vector<NewforBufferRow> rows = SubtitleRows({text, "on the second row"});
      if (Exchange(NewforSetBufferMessage(rows, false)) != 0x06) {
        ++results_.naks;
        continue;
      }
      const std::uint64_t before = air_.subtitle_headers();
      const auto sent = SteadyClock::now();
      const int answer = Exchange(NewforDisplayMessage());
      const auto acked = SteadyClock::now();
      ++results_.sent;
      if (answer < 0) {
        ++results_.unanswered;
        continue;
      }
      if (answer != 0x06) {
        ++results_.naks;
        continue;
      }
      results_.ack_us.push_back(Micros(acked - sent));
      const auto limit = sent + std::chrono::seconds(2);
      while (air_.subtitle_headers() <= before && SteadyClock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (air_.subtitle_headers() <= before) {
        ++results_.not_seen;
        continue;
      }
      const std::int64_t on_air_ns = air_.subtitle_header_ns(before);
      const std::int64_t sent_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
      const std::int64_t acked_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(acked.time_since_epoch()).count();
      results_.air_us.push_back(
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, on_air_ns - sent_ns) / 1000));
      results_.queued_us.push_back(
          static_cast<std::uint32_t>(std::max<std::int64_t>(0, on_air_ns - acked_ns) / 1000));
    }
    (void)Exchange(NewforEndSubtitlingMessage());
  }

  SubtitleResults& results() { return results_; }

 private:
  static std::uint32_t Micros(SteadyClock::duration d) {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  }
  // The answer byte, or -1 when none came within 5 s.
  int Exchange(const NewforBytes& message) {
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
      return -1;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return -1;
    std::uint8_t answer = 0;
    return ::recv(fd_, &answer, 1, 0) == 1 ? answer : -1;
  }

  const Options& options_;
  std::uint16_t port_;
  const AirRecorder& air_;
  int fd_ = -1;
  SubtitleResults results_;
};

// ---------------------------------------------------------------- the program folder

std::string WriteIni(const std::string& dir, const Options& o, std::uint16_t editors_port,
                     std::uint16_t rap_port, std::uint16_t subtitles_port) {
  const std::string path = dir + "pagorad.ini";
  std::ofstream ini(path);
  ini << "[System]\nSleep=" << (o.sleep_ms > 0 ? 1 : 0) << "\nmsSleep=" << o.sleep_ms
      << "\nLogToConsole=0\nLogToFile=0\nLogToSystem=0\n"
      << "[Repository]\nPath=pages\nBackup Method=" << o.backup << "\n"
      << "[Card]\nDevice=virtual\n"
      << "[VirtualCard]\nStandard=PAL\nClock=RealTime\nQueueFields=" << o.queue_fields << "\nTSOutput=\nT42Output=\n"
      << "[Communication]\nEditors=NET\n" << (o.subtitles > 0 ? "Subtitles=NEWFOR\n" : "")
      << "[Subtitles]\nAddress=127.0.0.1\nPort=" << subtitles_port << "\nPage=888\n"
      << "[Editors]\nAddress=127.0.0.1\nPort=" << editors_port
      << "\nMaxConnections=" << o.clients + 16
      << "\nLogonTimeout=60000\nLogCommands=0\nLogReplies=0\nLogCommunication=0\n"
      << "[RAPCommunication]\nAddress=127.0.0.1\nPort=" << rap_port
      << "\nMaxConnections=" << o.rap_clients + 4 << "\n"
      << "[RAP Services.Reserved]\nShare Page Lines=NO\nLines=6,318\nMax Buffer Size=1000\n"
      << "Mean Periode=" << o.mean_periode << "\nMax Packets=" << o.reserved_max << "\n"
      << "[RAP Services.Shared]\nShare Page Lines=YES\nMax Buffer Size=1000\n"
      << "Mean Periode=" << o.mean_periode << "\nMax Packets=" << o.shared_max << "\n";
  if (o.monitor) ini << "[Monitor]\nAddress=127.0.0.1\nPort=0\n";
  if (o.interleave) ini << "[Transmission]\nInterleave Magazines=YES\n";
  return ini ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int refused = 0;
  if (!ParseOptions(argc, argv, options, refused)) return refused;
  const auto wanted = static_cast<rlim_t>(options.clients + options.rap_clients) * 2 + 256;
  if (!RaiseDescriptorLimit(wanted)) {
    std::fprintf(stderr, "cannot raise the descriptor limit to %llu\n",
                 static_cast<unsigned long long>(wanted));
    return 1;
  }

  char folder[] = "/tmp/pagora_load_XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = std::string(folder) + "/";
  std::filesystem::create_directories(dir + "pages");
  const SecretsFileResult secrets = AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir));
  if (!secrets.ok()) {
    std::fprintf(stderr, "secrets file: %s\n", secrets.detail.c_str());
    return 1;
  }
  const std::string password = secrets.secrets.initial_password;
  const std::uint16_t editors_port = FreeLoopbackPort();
  std::uint16_t rap_port = FreeLoopbackPort();
  while (rap_port == editors_port) rap_port = FreeLoopbackPort();
  std::uint16_t subtitles_port = FreeLoopbackPort();
  while (subtitles_port == editors_port || subtitles_port == rap_port) {
    subtitles_port = FreeLoopbackPort();
  }
  const std::string ini_path = WriteIni(dir, options, editors_port, rap_port, subtitles_port);
  if (ini_path.empty() || editors_port == 0 || rap_port == 0 || subtitles_port == 0) return 1;

  // The card at real-time pace with the recorder as its output.
  const std::size_t max_fields = static_cast<std::size_t>(options.seconds + 120) * kFieldsPerSecond;
  VirtualInserterCard* card = nullptr;
  AirRecorder* air = nullptr;
  const CardDeviceOpener opener = [&](const std::string&) {
    VirtualCardSettings settings;
    settings.queue_fields = static_cast<std::size_t>(options.queue_fields);
    auto device = std::make_unique<VirtualInserterCard>(settings, false);
    auto recorder = std::make_unique<AirRecorder>(max_fields);
    air = recorder.get();
    device->AddOutput(std::move(recorder));
    card = device.get();
    DeviceOpenResult result;
    result.device = std::move(device);
    return result;
  };

  std::printf(
      "editorial_load_tool: %d editorial clients (think time %d ms), %d RAP clients "
      "(batches of %d), %d s; %d subtitles every %d ms; %d carousel pages; card PAL real time, "
      "queue of %d fields; msSleep %d; backup %s\n",
      options.clients, options.interval_ms, options.rap_clients, options.rap_batch, options.seconds,
      options.subtitles, options.subtitle_interval_ms, options.pages, options.queue_fields,
      options.sleep_ms, options.backup.c_str());
  std::fflush(stdout);

  ScriptedKeys keys;
  std::ostringstream console;
  int exit_code = 0;
  {
    auto core = std::make_unique<InserterCore>(ini_path, opener, keys, console);
    core->SetErrorConsole(console);
    if (!core->StartUp() || card == nullptr || air == nullptr) {
      std::fprintf(stderr, "start-up failed:\n%s", console.str().c_str());
      return 1;
    }
    const std::uint64_t rss_start = StatusKiB("VmRSS:");
    // The carousel: page sets of 23 rows on the decimal pages from 100 on.
    if (options.pages > 0) {
      if (!core->Lock()) return 1;
      int written = 0;
      for (std::uint32_t p = 0x100; p <= 0x8FF && written < options.pages; ++p) {
        if (!TTXCarrousel::IsValidPageNumber(p) || (p & 0x0F) > 9 || (p & 0xF0) > 0x90) continue;
        TTXTransmitPage page;
        page.SetPageNumber(p);
        for (int row = 1; row <= 23; ++row) page.SetText(row, 0, "Carousel page text, forty columns wide...");
        page.AddOddParity();
        MultiTTXTransmitPage set;
        set.Append(page);
        if (core->WritePageSet(set, p) == 0) ++written;
      }
      core->Commit();
    }

    std::atomic<bool> abort{false};
    std::atomic<int> running{0};
    const double main_cpu_start = ThreadCpuSeconds();
    const double process_cpu_start = ProcessCpuSeconds();
    double editor_cpu = 0;
    double rap_cpu = 0;
    std::unique_ptr<EditorLoad> editors;
    std::unique_ptr<RapLoad> raps;
    std::vector<std::thread> threads;
    if (options.clients > 0) {
      editors = std::make_unique<EditorLoad>(options, editors_port, password);
      ++running;
      threads.emplace_back([&] {
        editors->Run(abort);
        editor_cpu = ThreadCpuSeconds();
        --running;
      });
    }
    std::unique_ptr<InterruptProbe> probe;
    if (options.interrupt_every > 0) {
      probe = std::make_unique<InterruptProbe>(options, editors_port, password, *air);
      threads.emplace_back([&] { probe->Run(abort); });
    }
    std::unique_ptr<MonitorPoller> poller;
    if (options.monitor && core->monitor() != nullptr) {
      poller = std::make_unique<MonitorPoller>(core->monitor()->Port());
      threads.emplace_back([&] { poller->Run(abort); });
    }
    std::unique_ptr<SubtitleLoad> subtitles;
    if (options.subtitles > 0) {
      subtitles = std::make_unique<SubtitleLoad>(options, subtitles_port, *air);
      ++running;
      threads.emplace_back([&] {
        // Under load: once the editorial clients write.
        subtitles->Run(abort, [&] { return editors == nullptr || editors->window_started(); });
        --running;
      });
    }
    if (options.rap_clients > 0) {
      raps = std::make_unique<RapLoad>(options, rap_port, password, *air);
      ++running;
      threads.emplace_back([&] {
        raps->Run(abort);
        rap_cpu = ThreadCpuSeconds();
        --running;
      });
    }

    // The main loop, as pagorad runs it, until the clients are done.
    std::uint64_t status_underflows = 0;
    std::uint64_t peak_rss = 0;
    std::vector<std::uint64_t> rss_per_minute;  // KiB
    int seconds_sampled = 0;
    std::uint32_t longest_pass_us = 0;
    const auto start = SteadyClock::now();
    auto next_sample = start + std::chrono::seconds(1);
    const auto hard_end = start + std::chrono::seconds(options.seconds + 100);
    while (running.load() > 0) {
      const auto t0 = SteadyClock::now();
      if (!core->MainLoopPass()) break;
      const auto t1 = SteadyClock::now();
      // The pass includes the sleep of msSleep.
      longest_pass_us =
          std::max(longest_pass_us,
                   static_cast<std::uint32_t>(
                       std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
      if (t1 >= next_sample) {
        next_sample += std::chrono::seconds(1);
        if (core->generator().StatusText(TTXGeneratorInterface::kBufferUnderflow) == "Yes") {
          ++status_underflows;
        }
        if (editors == nullptr || editors->window_started()) {
          peak_rss = std::max(peak_rss, StatusKiB("VmRSS:"));
        }
        if (++seconds_sampled % 60 == 0) {
          rss_per_minute.push_back(StatusKiB("VmRSS:"));
        }
      }
      if (t1 >= hard_end) abort.store(true);
    }
    abort.store(true);
    for (std::thread& t : threads) t.join();
    const double main_cpu = ThreadCpuSeconds() - main_cpu_start;
    const double run_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double other_cpu =
        ProcessCpuSeconds() - process_cpu_start - main_cpu - editor_cpu - rap_cpu;
    // The closed connections end in the server's next passes.
    for (int i = 0; i < 20; ++i) core->MainLoopPass();
    const std::uint64_t hwm = StatusKiB("VmHWM:");
    const std::uint64_t card_underflows = card->underflows();
    const std::uint64_t fields = card->fields_on_air();
    const std::uint64_t recorded_underflows = air->underflows();

    if (editors) {
      EditorResults& r = editors->results();
      std::sort(r.latency_us.begin(), r.latency_us.end());
      std::printf(
          "editorial: %d of %d clients logged on in %.1f s, %d failed; %d connections ended "
          "while writing\n",
          r.logged_on, options.clients, r.connect_seconds, r.failed, r.dropped);
      std::printf("  writes answered 0: %llu in %.1f s = %.0f writes/s\n",
                  static_cast<unsigned long long>(r.writes), r.window_seconds,
                  r.window_seconds > 0 ? static_cast<double>(r.writes) / r.window_seconds : 0.0);
      std::printf("  reply latency ms: median %.2f, p99 %.2f, max %.2f\n",
                  Percentile(r.latency_us, 0.5) / 1000.0, Percentile(r.latency_us, 0.99) / 1000.0,
                  r.latency_us.empty() ? 0.0 : r.latency_us.back() / 1000.0);
      std::printf("  other replies:");
      for (const auto& [code, count] : r.refused) {
        std::printf(" %s%d x%llu", code < 0 ? "send refused" : "Reply ", code < 0 ? 0 : code,
                    static_cast<unsigned long long>(count));
      }
      std::printf("%s\n", r.refused.empty() ? " none" : "");
      const TTXRepository& repository = core->repository();
      std::printf(
          "  repository: %zu batches of the writer thread (%.1f pages each on average), "
          "%zu pages pending, %llu failed writes\n",
          repository.Batches(),
          repository.Batches() > 0
              ? static_cast<double>(r.writes) / static_cast<double>(repository.Batches())
              : 0.0,
          repository.PendingPages().size(),
          static_cast<unsigned long long>(repository.FailedWrites()));
      if (r.logged_on < options.clients || r.dropped > 0) exit_code = 1;
    }
    if (raps) {
      RapResults& r = raps->results();
      const auto period_fields =
          static_cast<std::uint64_t>(options.mean_periode) * kFieldsPerSecond;
      // The rates settle once two windows have passed.
      const std::uint64_t steady_from = r.window_start_field + 2 * period_fields;
      const std::uint64_t steady_to = r.window_end_field;
      const double steady_seconds =
          steady_to > steady_from ? static_cast<double>(steady_to - steady_from) / kFieldsPerSecond
                                  : 0.0;
      std::printf("RAP: %d of %d clients opened in %.1f s, %d failed", r.opened,
                  options.rap_clients, r.connect_seconds, r.failed);
      for (const auto& [code, count] : r.ended) std::printf(" (%d ended with %u)", count, code);
      std::printf("; Mean Periode %d s\n", options.mean_periode);
      const std::array<int, kServices> limits = {options.reserved_max, options.shared_max};
      for (std::size_t s = 0; s < kServices; ++s) {
        const std::uint64_t steady = air->Packets(s, steady_from, steady_to);
        const std::uint64_t fullest =
            air->FullestWindow(s, r.window_start_field + period_fields, steady_to, period_fields);
        std::printf(
            "  %-8s Max Packets %d/s: acknowledged %llu; on air %.1f packets/s over the last "
            "%.1f s; fullest %d s window %llu packets (limit %d)\n",
            std::string(kServiceNames[s]).c_str(), limits[s],
            static_cast<unsigned long long>(r.acknowledged[s]),
            steady_seconds > 0 ? static_cast<double>(steady) / steady_seconds : 0.0, steady_seconds,
            options.mean_periode, static_cast<unsigned long long>(fullest),
            limits[s] * options.mean_periode);
      }
      // Second by second from the first Write, to show where a window was fullest.
      for (std::size_t s = 0; s < kServices; ++s) {
        std::printf("  %-8s on air per second:", std::string(kServiceNames[s]).c_str());
        for (std::uint64_t f = r.window_start_field; f + kFieldsPerSecond <= steady_to;
             f += kFieldsPerSecond) {
          std::printf(" %llu",
                      static_cast<unsigned long long>(air->Packets(s, f, f + kFieldsPerSecond)));
        }
        std::printf("\n");
      }
      std::printf("  other packets on air: %llu; other replies:",
                  static_cast<unsigned long long>(air->other_packets()));
      for (const auto& [code, count] : r.refused) {
        std::printf(" Reply %d x%llu", code, static_cast<unsigned long long>(count));
      }
      std::printf("%s\n", r.refused.empty() ? " none" : "");
      if (r.opened < options.rap_clients) exit_code = 1;
    }
    if (subtitles) {
      SubtitleResults& r = subtitles->results();
      std::sort(r.air_us.begin(), r.air_us.end());
      std::sort(r.ack_us.begin(), r.ack_us.end());
      std::printf(
          "subtitles: %s; %d Displays sent, %d refused, %d unanswered, %d not seen on air\n",
          r.connected ? "connected" : "no connection", r.sent, r.naks, r.unanswered, r.not_seen);
      std::printf("  Display to its header off the card, ms: median %.1f, p99 %.1f, max %.1f "
                  "(card queue %d fields = %d ms)\n",
                  Percentile(r.air_us, 0.5) / 1000.0, Percentile(r.air_us, 0.99) / 1000.0,
                  r.air_us.empty() ? 0.0 : r.air_us.back() / 1000.0, options.queue_fields,
                  options.queue_fields * 20);
      std::printf("  Display to ACK, ms: median %.2f, p99 %.2f, max %.2f\n",
                  Percentile(r.ack_us, 0.5) / 1000.0, Percentile(r.ack_us, 0.99) / 1000.0,
                  r.ack_us.empty() ? 0.0 : r.ack_us.back() / 1000.0);
      std::sort(r.queued_us.begin(), r.queued_us.end());
      std::printf("  ACK (page queued) to its header off the card, ms: median %.1f, p99 %.1f, "
                  "max %.1f\n",
                  Percentile(r.queued_us, 0.5) / 1000.0, Percentile(r.queued_us, 0.99) / 1000.0,
                  r.queued_us.empty() ? 0.0 : r.queued_us.back() / 1000.0);
      if (!r.connected || r.sent < options.subtitles || r.naks > 0 || r.unanswered > 0 ||
          r.not_seen > 0) {
        exit_code = 1;
      }
    }
    std::printf(
        "card: %llu fields on air; underflows: card %llu, marked fields %llu, status item "
        "seen in %llu of the 1 s samples\n",
        static_cast<unsigned long long>(fields), static_cast<unsigned long long>(card_underflows),
        static_cast<unsigned long long>(recorded_underflows),
        static_cast<unsigned long long>(status_underflows));
    std::printf(
        "memory: RSS at start %.1f MiB, peak under load %.1f MiB, high-water mark %.1f MiB; "
        "longest main-loop pass (with its %d ms sleep) %.1f ms\n",
        static_cast<double>(rss_start) / 1024.0, static_cast<double>(peak_rss) / 1024.0,
        static_cast<double>(hwm) / 1024.0, options.sleep_ms, longest_pass_us / 1000.0);
    std::printf(
        "processor over %.1f s: main loop %.1f s, editorial clients %.1f s, RAP clients %.1f s, "
        "other threads (generator, card, repository writer, monitor, recorder) %.1f s\n",
        run_seconds, main_cpu, editor_cpu, rap_cpu, other_cpu);
    if (!rss_per_minute.empty()) {
      std::printf("memory: RSS each minute (MiB):");
      for (std::uint64_t kib : rss_per_minute) std::printf(" %.1f", static_cast<double>(kib) / 1024.0);
      std::printf("\n");
    }
    if (probe) {
      probe->Report();
      if (!probe->ok()) exit_code = 1;
    }
    if (poller) {
      poller->Report();
      if (!poller->ok()) exit_code = 1;
    }
    if (card_underflows != 0 || recorded_underflows != 0) exit_code = 1;
    core->GoOffAir();
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return exit_code;
}
