// The field pass with a full carousel: ns per field and heap allocations per field.
// Every valid page number 100 to 8FE holds a set of 24 rows; every tenth has four
// subpages, every sixteenth is timed (max transmit 2 s, max subpage 1.5 s). The clock is
// stepped 20 ms per field. Allocations and frees are counted by the replaced operators
// new and delete below while the loop is measured; the pass must make neither. Pages the
// pass lets go of are freed by VBIManager::ReleasePending(), which the main loop calls
// and the benchmark calls outside the measured time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  const auto a = static_cast<std::size_t>(align);
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Free(void* p) noexcept {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) {
    g_frees.fetch_add(1, std::memory_order_relaxed);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return AllocateAligned(size, align);
}
void operator delete(void* p) noexcept {
  Free(p);
}
void operator delete[](void* p) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  Free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  Free(p);
}

namespace pagora {
namespace {

constexpr std::uint32_t kFieldMs = 20;

TTXTransmitPage MakePage(std::uint32_t page_number, int subpage) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetSubcode(static_cast<std::uint16_t>(subpage));
  for (int row = 1; row <= 24; ++row) {
    char text[41];
    std::snprintf(text, sizeof text, "Page %03X subpage %d row %02d ..........", page_number,
                  subpage, row);
    page.SetText(row, 0, std::string_view(text));
  }
  page.AddOddParity();
  return page;
}

class FieldPass {
 public:
  FieldPass(TransmissionMode mode, bool interrupted) : interrupted_(interrupted) {
    vbi_.PageTransmission().Row0().SetFormat("/gPAGORA/wP%ppp %dd.%gg %hh:%mm:%ss");
    vbi_.PageTransmission().SetMode(mode);
    vbi_.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
    vbi_.PageTransmission().BroadcastService().SetActive(true);
    for (std::uint32_t p = 0x100; p <= 0x8FE; ++p) {
      if (!TTXCarrousel::IsValidPageNumber(p)) continue;
      MultiTTXTransmitPage set;
      const int subpages = p % 10 == 0 ? 4 : 1;
      for (int s = 0; s < subpages; ++s) set.AppendWithAttributes(MakePage(p, s + 1));
      if (p % 16 == 0) {
        set.SetMaxTransmitTime(2000);
        set.SetDefaultMaxSubpageTime(1500);
      }
      carrousel_.Lock();
      carrousel_.WritePageSet(set, p);
      carrousel_.Commit();
      ++pages_;
    }
    RefillQueue();
  }

  // Keeps interrupted pages waiting (outside the measured time).
  void RefillQueue() {
    if (!interrupted_ || queue_.Used() >= 5) return;
    queue_.Begin();
    while (queue_.Used() < queue_.Capacity() && queue_.Reserve(1)) {
      queue_.Push(MakePage(0x100 + next_interrupted_++ % 0x80, 0));
    }
    queue_.Commit();
  }

  bool NeedsRefill() const { return interrupted_ && queue_.Used() < 5; }

  // What the main loop does each pass: frees the pages the field pass let go of.
  void ReleasePending() { vbi_.ReleasePending(); }

  void Field() {
    clock_.Advance(kFieldMs);
    benchmark::DoNotOptimize(vbi_.FillField(slots_, first_));
    first_ = !first_;
  }

  int Pages() const { return pages_; }

 private:
  ManualClock clock_{EpochMsFromCivil({2024, 5, 10, 13, 15, 0}), 1000};
  ScopedClock scoped_{clock_};
  TTXCarrousel carrousel_;
  InterruptQueue queue_{30};
  VBIManager vbi_{carrousel_, queue_};
  std::vector<std::uint8_t> slots_ = std::vector<std::uint8_t>(32 * kVbiSlotSize);
  bool first_ = true;
  bool interrupted_;
  std::uint32_t next_interrupted_ = 0;
  int pages_ = 0;
};

void BM_FillField(benchmark::State& state) {
  const auto mode = state.range(0) == 0 ? TransmissionMode::kSerial : TransmissionMode::kParallel;
  FieldPass pass(mode, state.range(1) != 0);
  for (int i = 0; i < 2000; ++i) pass.Field();  // past the start-up transients
  pass.ReleasePending();
  g_allocations.store(0);
  g_frees.store(0);
  g_counting.store(true);
  std::uint64_t fields = 0;
  for (auto _ : state) {
    pass.Field();
    // Every 10 fields (a main loop pass takes about 5 ms), outside the measured time.
    if (++fields % 10 == 0 || pass.NeedsRefill()) {
      state.PauseTiming();
      g_counting.store(false);
      pass.ReleasePending();
      pass.RefillQueue();
      g_counting.store(true);
      state.ResumeTiming();
    }
  }
  g_counting.store(false);
  const auto allocations = g_allocations.load();
  const auto frees = g_frees.load();
  state.counters["allocs_per_field"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["frees_per_field"] =
      benchmark::Counter(static_cast<double>(frees), benchmark::Counter::kAvgIterations);
  state.counters["pages"] = pass.Pages();
  state.SetLabel(std::string(state.range(0) == 0 ? "serial" : "parallel") +
                 (state.range(1) != 0 ? ", interrupted pages waiting" : ""));
  if (allocations != 0) state.SkipWithError("the field pass allocated");
  if (frees != 0) state.SkipWithError("the field pass freed memory");
}

BENCHMARK(BM_FillField)
    ->ArgNames({"parallel", "interrupted"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
