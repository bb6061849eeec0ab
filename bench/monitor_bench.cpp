// What the monitor costs the field pass.
//
// FieldPassTap: one field pass (the VBI manager filling a field from a full carousel)
// without and with the monitor's tap copying it into its ring: ns per field. The ring
// is decoded outside the measured time, so that every field is copied (none dropped):
// the difference is the tap's share of the pass.
// RealTimeCard: the generator thread at PAL pace on the virtual card for five seconds,
// a writer changing a page every 20 ms, with the monitor off or on; when on, a browser
// stand-in polls /api/status, /api/pages, /metrics and /page.png every second and the
// main thread takes snapshots. Reports the pass time from status read to field write
// (median, p99, max), the underflows (must be 0) and the fields the monitor dropped.
// With monitor:2 hostile clients join the browser: 100 idle connections and four that
// send header lines without end, reconnecting when cut off; browser_answered counts the
// browser's requests that got their answer (5 a second when the monitor keeps up).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "app/monitor/monitor_server.h"
#include "bench/pass_timing.h"
#include "inserter/driver_requests.h"
#include "inserter/ttx_generator_interface.h"
#include "inserter/virtual_inserter_card.h"
#include "platform/clock.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

using bench::NowNs;
using bench::Percentile;
using bench::TimedDevice;

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int subpages) {
  MultiTTXTransmitPage set;
  for (int s = 0; s < subpages; ++s) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    page.SetSubcode(static_cast<std::uint16_t>(subpages > 1 ? s + 1 : 0));
    for (int row = 1; row <= 24; ++row)
      page.SetText(row, 0, "\x01Monitor \x1D\x07row text of the carousel");
    page.AddOddParity();
    set.Append(page);
  }
  return set;
}

void FillCarrousel(TTXCarrousel& carrousel) {
  carrousel.Lock();
  for (std::uint32_t page = 0x100; page <= 0x8FE; ++page) {
    if (!TTXCarrousel::IsValidPageNumber(page)) continue;
    carrousel.WritePageSet(MakeSet(page, page % 10 == 0 ? 4 : 1), page);
  }
  carrousel.Commit();
}

CardDeviceOpener NoCard() {
  return [](const std::string&) {
    DeviceOpenResult r;
    r.error = DeviceOpenError::kNotFound;
    return r;
  };
}

void BM_FieldPassTap(benchmark::State& state) {
  const bool tapped = state.range(0) != 0;
  ManualClock clock{EpochMsFromCivil({2024, 5, 10, 13, 15, 0}), 1000};
  ScopedClock scoped{clock};
  TTXCarrousel carrousel;
  InterruptQueue queue;
  VBIManager vbi{carrousel, queue};
  vbi.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
  FillCarrousel(carrousel);
  std::ostringstream console;
  TTXGeneratorInterface generator{vbi, NoCard(), console};
  MonitorSources sources;
  MonitorServer monitor{carrousel, vbi, generator, sources};
  std::array<std::uint8_t, driver::kMaxSlots * driver::kSlotSize> slots{};
  bool first = true;
  std::size_t fields = 0;
  for (auto _ : state) {
    if (tapped && ++fields % (MonitorFieldTap::kCapacity / 2) == 0) {
      state.PauseTiming();
      monitor.DrainTap();
      state.ResumeTiming();
    }
    clock.Advance(20);
    const std::size_t count = vbi.FillField(slots, first);
    if (tapped) {
      monitor.Tap().FieldFilled(
          std::span<const std::uint8_t>(slots.data(), count * driver::kSlotSize), first,
          driver::kStatusInSync);
    }
    benchmark::DoNotOptimize(slots.data());
    first = !first;
  }
  state.SetLabel(tapped ? "monitor on" : "monitor off");
  if (tapped) state.counters["dropped"] = static_cast<double>(monitor.Tap().Dropped());
}
BENCHMARK(BM_FieldPassTap)->ArgName("monitor")->Arg(0)->Arg(1);

void BM_RealTimeCard(benchmark::State& state) {
  const bool with_monitor = state.range(0) != 0;
  const bool hostile = state.range(0) == 2;
  for (auto _ : state) {
    TTXCarrousel carrousel;
    InterruptQueue queue;
    VBIManager vbi{carrousel, queue};
    vbi.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
    FillCarrousel(carrousel);
    VirtualInserterCard card({}, /*fast=*/false);
    TimedDevice timed(card);
    CardDeviceOpener opener = [&timed](const std::string&) {
      struct Borrowed final : DeviceControl {
        explicit Borrowed(DeviceControl& d) : device(d) {}
        bool Control(std::uint32_t code, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out, std::uint32_t& n) override {
          return device.Control(code, in, out, n);
        }
        DeviceControl& device;
      };
      DeviceOpenResult r;
      r.device = std::make_unique<Borrowed>(timed);
      return r;
    };
    std::ostringstream console;
    TTXGeneratorInterface generator(vbi, opener, console);
    generator.SetInsertLinesFromVbi();
    MonitorSources sources;
    MonitorServer monitor(carrousel, vbi, generator, sources);
    if (with_monitor && !monitor.Start("127.0.0.1", 0)) {
      state.SkipWithError("the monitor did not start");
      return;
    }
    std::atomic<bool> running{true};
    std::atomic<int> answered{0};
    std::thread browser([&] {
      if (!with_monitor) return;
      httplib::Client client("127.0.0.1", monitor.Port());
      while (running.load()) {
        for (const char* path : {"/api/status", "/api/pages", "/metrics", "/page.png?page=100",
                                 "/page.png?page=100&flash=0"}) {
          if (const auto result = client.Get(path); result && result->status == 200) ++answered;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    const auto connect = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(monitor.Port()));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
      }
      return fd;
    };
    std::vector<int> idle;
    std::vector<std::thread> floods;
    if (hostile) {
      for (int i = 0; i < 100; ++i) idle.push_back(connect());
      for (int i = 0; i < 4; ++i) {
        floods.emplace_back([&] {
          const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
          while (running.load()) {
            const int fd = connect();
            if (fd < 0) continue;
            ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
            while (running.load() && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0) {
            }
            ::close(fd);
          }
        });
      }
    }
    generator.Start();
    // The main thread: a carousel write every 20 ms, the monitor's time slice each pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint32_t page = 0x100;
    while (std::chrono::steady_clock::now() < end) {
      if (carrousel.Lock()) {
        carrousel.WritePageSet(MakeSet(page, 2), page);
        carrousel.Commit();
      }
      page = page == 0x1FE ? 0x100 : page + 1;
      monitor.TimeSlice();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    running = false;
    browser.join();
    for (std::thread& flood : floods) flood.join();
    for (const int fd : idle) {
      if (fd >= 0) ::close(fd);
    }
    monitor.Stop();
    generator.Stop();
    const auto& passes = timed.passes();
    state.counters["fields"] = static_cast<double>(card.fields_on_air());
    state.counters["underflows"] = static_cast<double>(card.underflows());
    state.counters["pass_median_us"] = Percentile(passes, 0.5) / 1e3;
    state.counters["pass_p99_us"] = Percentile(passes, 0.99) / 1e3;
    state.counters["pass_max_us"] = Percentile(passes, 1.0) / 1e3;
    state.counters["monitor_dropped"] = static_cast<double>(monitor.Tap().Dropped());
    state.counters["browser_answered"] = answered.load();
    state.SetLabel(hostile        ? "monitor on, browser polling, hostile clients"
                   : with_monitor ? "monitor on, browser polling"
                                  : "monitor off");
  }
}
BENCHMARK(BM_RealTimeCard)
    ->ArgName("monitor")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
