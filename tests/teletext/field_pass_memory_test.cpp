// The field pass neither allocates nor frees, also when the page it replaces held the
// last share of its memory: that page goes to the main thread, which frees it in
// VBIManager::ReleasePending(). Heap calls are counted by the operators below while a
// field is filled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#include "teletext/interleaved_page_transmission.h"
#include "transmission_fixture.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_frees{0};

void* Allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Free(void* p) noexcept {
  if (p != nullptr && g_counting.load(std::memory_order_relaxed)) g_frees.fetch_add(1);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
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

namespace pagora::testing {
namespace {

class FieldPassMemoryTest : public TransmissionFixture {
 protected:
  struct Counts {
    int allocations = 0;
    int frees = 0;
  };

  // Runs n fields, counting heap calls inside the field pass only.
  Counts CountedFields(int n) {
    Counts counts;
    for (int i = 0; i < n; ++i) {
      clock_.Advance(kFieldMs);
      g_allocations.store(0);
      g_frees.store(0);
      g_counting.store(true);
      vbi_.FillField(slots_, first_);
      g_counting.store(false);
      counts.allocations += g_allocations.load();
      counts.frees += g_frees.load();
      first_ = !first_;
    }
    return counts;
  }

  // The page in progress (of magazine 1 when the magazines are interleaved).
  std::uint32_t InProgress() {
    PageTransmission& tx = Ptm().Transmission();
    if (auto* interleaved = dynamic_cast<InterleavedPageTransmission*>(&tx)) {
      return interleaved->PageInProgress(1).PageNumber();
    }
    return static_cast<SerialPageTransmission&>(tx).PageInProgress().PageNumber();
  }

  // Frees counted inside ReleasePending.
  int CountedRelease() {
    g_frees.store(0);
    g_counting.store(true);
    vbi_.ReleasePending();
    g_counting.store(false);
    return g_frees.load();
  }

  std::vector<std::uint8_t> slots_ = std::vector<std::uint8_t>(32 * kVbiSlotSize);
  bool first_ = true;
};

TEST_F(FieldPassMemoryTest, PagesLetGoOnAirAreFreedByTheMainThread) {
  // Each case leaves the page in progress holding the last share of its memory; the
  // fields after it replace that page.
  enum class LastShare { kInterrupted, kRewritten, kDeleted };
  const std::pair<const char*, LastShare> cases[] = {
      {"interrupted page", LastShare::kInterrupted},
      {"page rewritten on air", LastShare::kRewritten},
      {"page deleted on air", LastShare::kDeleted},
  };
  for (const TransmissionMode mode : {TransmissionMode::kSerial, TransmissionMode::kInterleaved}) {
    Ptm().SetMode(mode);
    for (const auto& [name, last_share] : cases) {
      SCOPED_TRACE(::testing::Message()
                   << name << (mode == TransmissionMode::kSerial ? ", serial" : ", interleaved"));
      Write(MakeSet(0x100), 0x100);
      Write(MakeSet(0x200), 0x200);
      // On air: page 0x100, whose shares the carousel also holds.
      // (A magazine with no page open shows an empty page numbered 100 too: a field first.)
      for (int i = 0; i < 20 && (i == 0 || InProgress() != 0x100); ++i) CountedFields(1);
      ASSERT_EQ(InProgress(), 0x100u);
      vbi_.ReleasePending();
      if (last_share == LastShare::kInterrupted) {
        TTXTransmitPage page = MakePage(0x150, 0);
        page.SetText(1, 0, "private copy");  // a block of its own
        Interrupt(page);
      } else if (last_share == LastShare::kRewritten) {
        Write(MakeSet(0x100), 0x100);
      } else {
        ASSERT_TRUE(carrousel_.Lock());
        ASSERT_EQ(carrousel_.DeletePage(0x100), TTXCarrousel::kDone);
        carrousel_.Commit();
      }
      // The next pages replace it.
      Counts counts = CountedFields(12);
      EXPECT_EQ(counts.allocations, 0);
      EXPECT_EQ(counts.frees, 0);
      EXPECT_GT(vbi_.PageTransmission().ReleaseQueue().Pending(), 0u);
      EXPECT_GT(CountedRelease(), 0);
      EXPECT_EQ(vbi_.PageTransmission().ReleaseQueue().Pending(), 0u);
    }
  }
}

TEST_F(FieldPassMemoryTest, AFullReleaseQueueStillLetsPagesGo) {
  // A main loop that stops draining: the pass goes on (and may free) rather than stall.
  for (std::uint32_t p = 0x100; p < 0x110; ++p) Write(MakeSet(p, 1, 1), p);
  for (std::size_t i = 0; i < PageReleaseQueue::kSlots + 20; ++i) {
    const auto p = static_cast<std::uint32_t>(0x100 + i % 16);
    Write(MakeSet(p, 1, 1), p);
    CountedFields(2);
  }
  EXPECT_EQ(vbi_.PageTransmission().ReleaseQueue().Pending(), PageReleaseQueue::kSlots);
  EXPECT_EQ(vbi_.ReleasePending(), PageReleaseQueue::kSlots);
  EXPECT_EQ(vbi_.PageTransmission().ReleaseQueue().Pending(), 0u);
}

}  // namespace
}  // namespace pagora::testing
