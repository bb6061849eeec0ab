// Cost of the page-model operations the generator thread performs per field, and the
// number of heap allocations each makes (counted through a replaced operator new): a
// page handle copy, a walk over a shared page, a subpage step and a header rendering
// should allocate nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "teletext/carrousel_page_set.h"
#include "teletext/row0_generator.h"
#include "teletext/ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free; gcc pairs the free with the new expressions
// the benchmark registration inlines and reports a mismatch that is none.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace pagora {
namespace {

// Reports the allocations made while the benchmark loop ran, per iteration.
class AllocationScope {
 public:
  explicit AllocationScope(benchmark::State& state)
      : state_(state), start_(g_allocations.load(std::memory_order_relaxed)) {}
  ~AllocationScope() {
    const long made = g_allocations.load(std::memory_order_relaxed) - start_;
    state_.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  long start_;
};

TTXTransmitPage SamplePage() {
  TTXTransmitPage page;
  page.SetPageNumber(0x100);
  for (int row = 1; row <= 24; row += 2) page.SetText(row, 0, "Some text on a teletext row");
  page.AddOddParity();
  return page;
}

void BM_CopyPageHandle(benchmark::State& state) {
  const TTXTransmitPage pages[2] = {SamplePage(), SamplePage()};
  TTXTransmitPage in_progress;
  std::size_t i = 0;
  AllocationScope allocations(state);
  for (auto _ : state) {
    in_progress = pages[i ^= 1];  // another block each time: a real share and release
    benchmark::DoNotOptimize(in_progress);
  }
}
BENCHMARK(BM_CopyPageHandle);

void BM_WalkSharedPage(benchmark::State& state) {
  const TTXTransmitPage carousel_copy = SamplePage();
  const TTXTransmitPage in_progress = carousel_copy;  // shared block
  const bool row_adaptive = state.range(0) != 0;
  PagePacketIterator it;
  it.SetRowAdaptive(row_adaptive);
  AllocationScope allocations(state);
  for (auto _ : state) {
    it.Reset(in_progress, row_adaptive);
    unsigned sum = 0;
    while (it.Next()) sum += it.Bytes()[0];
    benchmark::DoNotOptimize(sum);
  }
  if (!in_progress.SharesDataWith(carousel_copy)) state.SkipWithError("walk unshared the page");
}
BENCHMARK(BM_WalkSharedPage)->Arg(0)->Arg(1);

void BM_TakeSubpageToSend(benchmark::State& state) {
  MultiTTXTransmitPage set;
  for (int i = 0; i < 4; ++i) set.AppendWithAttributes(SamplePage());
  set.SetMaxTransmitTime(20000);
  CarrouselPageSet entry(set, 0);
  std::uint32_t now = 0;
  AllocationScope allocations(state);
  for (auto _ : state) {
    now += 20;
    benchmark::DoNotOptimize(entry.TakeSubpageToSend(now));
    benchmark::DoNotOptimize(entry.DueTime(now));
  }
}
BENCHMARK(BM_TakeSubpageToSend);

void BM_RenderHeader(benchmark::State& state) {
  Row0Generator gen;
  gen.SetFormat("/gPAGORA/wP%ppp %www %nnn %d %hh:%mm:%ss");
  std::array<std::uint8_t, kHeaderTextSize> text{};
  DateTime t(2024, 8, 7, 17, 34, 0);
  std::uint32_t page = 0x100;
  AllocationScope allocations(state);
  for (auto _ : state) {
    page = page == 0x8FE ? 0x100 : page + 1;
    gen.Render(t, page, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RenderHeader);

// For comparison: the one per-page operation that must copy a shared block.
void BM_FillPlaceholdersOfSharedPage(benchmark::State& state) {
  TTXTransmitPage carousel_copy = SamplePage();
  carousel_copy.SetChar(3, 30, 0x9B);
  carousel_copy.SetText(3, 31, "+02");
  carousel_copy.AddOddParity();
  AllocationScope allocations(state);
  for (auto _ : state) {
    TTXTransmitPage in_progress = carousel_copy;
    in_progress.FillTimePlaceholders(13 * 60 + 15);
    benchmark::DoNotOptimize(in_progress.Packet(3)[30]);
  }
}
BENCHMARK(BM_FillPlaceholdersOfSharedPage);

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
