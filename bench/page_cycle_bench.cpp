// Page cycle of the three transmission modes on one carousel: 200 pages of 16 to 24
// rows, 25 in each magazine, on 16 page lines per field, the clock stepped 20 ms a
// field; row-adaptive transmission on (the rows a page has) or off (rows 1 to 24, the
// absent ones blank). After one full round, 3000 fields (a minute of air) are decoded line by line:
// - cycle_median, cycle_max: fields between two headers of the same page;
// - filler_pct: filler headers among the page lines;
// - pass_p50_us, pass_p99_us, pass_max_us: the time of one field pass (FillField).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "platform/clock.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

constexpr std::uint32_t kFieldMs = 20;
constexpr int kWarmUpFields = 2000;
constexpr int kMeasuredFields = 3000;

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int rows) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  for (int row = 1; row <= rows; ++row) {
    char text[64];  // 38 characters
    std::snprintf(text, sizeof text, "Page %03X row %02d of the cycle benchmark", page_number, row);
    page.SetText(row, 0, std::string_view(text));
  }
  page.AddOddParity();
  page.SetRowAdaptive(true);  // with the switch on, absent rows are not sent
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  return set;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_PageCycle(benchmark::State& state) {
  const auto mode = static_cast<TransmissionMode>(state.range(0));
  ManualClock clock{EpochMsFromCivil({2024, 5, 10, 13, 15, 0}), 1000};
  ScopedClock scoped{clock};
  TTXCarrousel carrousel;
  InterruptQueue queue{30};
  VBIManager vbi{carrousel, queue};
  PageTransmissionManager& ptm = vbi.PageTransmission();
  ptm.Row0().SetFormat("/gPAGORA/wP%ppp %dd.%gg %hh:%mm:%ss");
  ptm.SetMode(mode);
  ptm.SetRowAdaptive(state.range(1) != 0);
  ptm.SetPageLines(Sequence::Parse("7-22,320-335"));
  carrousel.Lock();
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 25; ++i) {
      const std::uint32_t page = m << 8 | i;
      carrousel.WritePageSet(MakeSet(page, 16 + static_cast<int>((page * 7) % 9)), page);
    }
  }
  carrousel.Commit();

  std::vector<std::uint8_t> slots(32 * kVbiSlotSize);
  bool first = true;
  std::map<std::uint32_t, int> last_header;  // page -> field index
  std::vector<double> cycles;
  std::vector<double> pass_us;
  pass_us.reserve(kMeasuredFields);
  std::uint64_t fillers = 0;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    for (int f = 0; f < kWarmUpFields + kMeasuredFields; ++f) {
      clock.Advance(kFieldMs);
      const auto start = std::chrono::steady_clock::now();
      const std::size_t n = vbi.FillField(slots, first);
      const auto end = std::chrono::steady_clock::now();
      first = !first;
      if (f % 10 == 0) vbi.ReleasePending();  // as the main loop does
      if (f < kWarmUpFields) continue;
      pass_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* packet = slots.data() + i * kVbiSlotSize + 3;
        int magazine = 0;
        int row = -1;
        ++lines;
        if (!DecodeMrag(std::span<const std::uint8_t, 2>(packet, 2), magazine, row) || row != 0) {
          continue;
        }
        ControlBlock control;
        std::copy_n(packet + 2, kControlByteCount, control.bytes.begin());
        const std::uint32_t page = static_cast<std::uint32_t>(magazine) << 8 | control.PageByte();
        if (control.PageByte() == 0xFF) {
          ++fillers;
          continue;
        }
        if (const auto it = last_header.find(page); it != last_header.end()) {
          // The same header again before any row (no magazine closed) is a filler.
          if (it->second == f) {
            ++fillers;
            continue;
          }
          cycles.push_back(f - it->second);
        }
        last_header[page] = f;
      }
    }
  }
  state.counters["cycle_median"] = Percentile(cycles, 0.5);
  state.counters["cycle_max"] =
      cycles.empty() ? 0 : *std::max_element(cycles.begin(), cycles.end());
  state.counters["filler_pct"] =
      lines == 0 ? 0 : 100.0 * static_cast<double>(fillers) / static_cast<double>(lines);
  state.counters["pass_p50_us"] = Percentile(pass_us, 0.5);
  state.counters["pass_p99_us"] = Percentile(pass_us, 0.99);
  state.counters["pass_max_us"] = Percentile(pass_us, 1.0);
}

BENCHMARK(BM_PageCycle)
    ->ArgNames({"mode", "row_adaptive"})  // mode 0 serial, 1 parallel, 2 interleaved
    ->ArgsProduct({{static_cast<int>(TransmissionMode::kSerial),
                    static_cast<int>(TransmissionMode::kParallel),
                    static_cast<int>(TransmissionMode::kInterleaved)},
                   {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
