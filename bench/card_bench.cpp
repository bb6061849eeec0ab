// The generator thread driving the virtual inserter card with a full carousel.
//
// RealTimeCard: the card at PAL pace (50 fields/s) for five seconds while a second
// thread rewrites a page set every 20 ms. Reports the fields sent, the underflows (must
// be 0), the generator pass time from status read to field write (median, p99, max)
// and the lateness of the card's field deadlines (p99, max).
// FastCard: fields go on air as fast as the generator makes them: fields per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/pass_timing.h"
#include "inserter/driver_requests.h"
#include "inserter/ttx_generator_interface.h"
#include "inserter/virtual_inserter_card.h"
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
    for (int row = 1; row <= 24; ++row) page.SetText(row, 0, "Benchmark row text for the carousel");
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

class Lateness final : public FieldTimingObserver {
 public:
  Lateness() { samples_.reserve(1 << 16); }
  void FieldDue(std::int64_t deadline_ns, std::int64_t woke_ns) override {
    if (samples_.size() < samples_.capacity()) samples_.push_back(woke_ns - deadline_ns);
  }
  std::vector<std::int64_t>& samples() { return samples_; }

 private:
  std::vector<std::int64_t> samples_;  // written by the card's thread only
};

struct Rig {
  explicit Rig(bool fast) : card({}, fast), timed(card) {
    vbi.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
    FillCarrousel(carrousel);
    card.SetTimingObserver(&lateness);
    CardDeviceOpener opener = [this](const std::string&) {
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
    generator = std::make_unique<TTXGeneratorInterface>(vbi, opener, console);
    generator->SetInsertLinesFromVbi();
  }

  TTXCarrousel carrousel;
  InterruptQueue queue;
  VBIManager vbi{carrousel, queue};
  VirtualInserterCard card;
  TimedDevice timed;
  Lateness lateness;
  std::ostringstream console;
  std::unique_ptr<TTXGeneratorInterface> generator;
};

void BM_RealTimeCard(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(/*fast=*/false);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
      std::uint32_t page = 0x100;
      while (writing.load()) {
        if (rig.carrousel.Lock()) {
          rig.carrousel.WritePageSet(MakeSet(page, 2), page);
          rig.carrousel.Commit();
        }
        page = page == 0x1FE ? 0x100 : page + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    rig.generator->Start();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    rig.generator->Stop();
    writing = false;
    writer.join();
    const auto& passes = rig.timed.passes();
    state.counters["fields"] = static_cast<double>(rig.card.fields_on_air());
    state.counters["underflows"] = static_cast<double>(rig.card.underflows());
    state.counters["pass_median_us"] = Percentile(passes, 0.5) / 1e3;
    state.counters["pass_p99_us"] = Percentile(passes, 0.99) / 1e3;
    state.counters["pass_max_us"] = Percentile(passes, 1.0) / 1e3;
    state.counters["jitter_p99_us"] = Percentile(rig.lateness.samples(), 0.99) / 1e3;
    state.counters["jitter_max_us"] = Percentile(rig.lateness.samples(), 1.0) / 1e3;
  }
}
BENCHMARK(BM_RealTimeCard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FastCard(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig(/*fast=*/true);
    const auto start = std::chrono::steady_clock::now();
    rig.generator->Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    rig.generator->Stop();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["fields_per_s"] = static_cast<double>(rig.card.fields_on_air()) / seconds;
  }
}
BENCHMARK(BM_FastCard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
