// The transmission thread walks the current table and pops the interrupt queue while the
// main thread commits and aborts transactions as fast as it can. Run under
// ThreadSanitizer; the checks show that a reader never sees half a transaction or an
// aborted one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

constexpr std::uint32_t kPairs = 64;  // pages 100..17F, written two by two

std::string RowText(const TTXPacketPage& page) {
  auto bytes = page.Packet(1);
  return std::string(bytes.begin(), bytes.begin() + 12);
}

std::string Tag(const char* word, unsigned long number) {
  char text[13];
  std::snprintf(text, sizeof text, "%-5s%07lu", word, number % 10000000);
  return text;
}

// A set of 1 to 4 subpages whose row 1 carries the tag; every third set is timed.
MultiTTXTransmitPage MakeSet(std::uint32_t page_number, unsigned long generation,
                             const std::string& tag) {
  MultiTTXTransmitPage set;
  for (unsigned long i = 0; i <= generation % 4; ++i) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    page.SetText(1, 0, tag);
    set.AppendWithAttributes(page);
  }
  if (generation % 3 == 0) set.SetMaxTransmitTime(40);
  return set;
}

struct ReaderResult {
  std::atomic<unsigned long> passes{0};
  std::atomic<unsigned long> pages{0};
  std::atomic<unsigned long> popped{0};
  std::atomic<unsigned long> out_of_sequence{0};
  std::atomic<unsigned long> torn{0};      // a pair of pages from two transactions
  std::atomic<unsigned long> aborted{0};   // content of an aborted transaction
  std::atomic<unsigned long> broken{0};    // iterator and table disagree
  std::atomic<unsigned long> disorder{0};  // interrupted pages out of order
};

void Transmit(TTXCarrousel& carrousel, InterruptQueue& queue, ManualClock& clock,
              std::atomic<bool>& stop, ReaderResult& result) {
  TTXCarrousel::PageIterator pages(carrousel, {{{0x100, 0x8FE}}});
  TTXTransmitPage in_progress;
  unsigned long last_sequence = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    const std::uint32_t now = clock.TickCount();
    {
      const TTXCarrousel::ReadGuard table(carrousel);
      for (int step = 0; step < 50; ++step) {
        const std::uint32_t page_number = pages.Next(table);
        if (page_number == 0) break;
        CarrouselPageSet* entry = table.Entry(page_number);
        if (entry == nullptr || page_number > 0x17F) {
          ++result.broken;
          break;
        }
        const TTXTransmitPage* subpage = entry->TakeSubpageToSend(now);
        if (subpage == nullptr) {
          ++result.broken;
          break;
        }
        in_progress = *subpage;
        entry->CountTransmission();
        const std::string text = RowText(in_progress);
        if (text.starts_with("abort")) ++result.aborted;
        // Both pages of a pair come from the same transaction, or neither is there.
        const std::uint32_t partner = page_number ^ 1u;
        const CarrouselPageSet* other = table.Entry(partner);
        if (other == nullptr || other->Count() != entry->Count() ||
            RowText(other->Subpage(0)) != text) {
          ++result.torn;
        }
        ++result.pages;
      }
      if (carrousel.TakeOutOfSequencePage(table, now, in_progress) != nullptr) {
        ++result.out_of_sequence;
      }
    }
    if (queue.Pop(in_progress)) {
      const std::string text = RowText(in_progress);
      if (text.starts_with("abort")) ++result.aborted;
      const unsigned long sequence = std::stoul(text.substr(5));
      if (sequence <= last_sequence) ++result.disorder;
      last_sequence = sequence;
      ++result.popped;
    }
    ++result.passes;
  }
}

TEST(CarrouselThreadsTest, TransmissionReadsWhileWritersCommitAndAbort) {
  ManualClock clock(0, 5000);
  ScopedClock scoped(clock);
  TTXCarrousel carrousel;
  InterruptQueue queue(30);
  std::atomic<bool> stop{false};
  ReaderResult result;

  std::thread reader(Transmit, std::ref(carrousel), std::ref(queue), std::ref(clock),
                     std::ref(stop), std::ref(result));
  // Let the reader get going before the writer starts (generous time-out).
  const auto start = std::chrono::steady_clock::now();
  while (result.passes.load() == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::yield();
  }

  unsigned long generation = 0;
  unsigned long sequence = 0;
  unsigned long commits = 0;
  unsigned long aborts = 0;
  // A fixed number of generations, so that a slow machine (or a sanitizer) runs the
  // same mix as a fast one; the reader runs alongside the whole time.
  constexpr unsigned long kGenerations = 3000;
  while (generation < kGenerations) {
    ++generation;
    const std::uint32_t first = 0x100 + 2 * static_cast<std::uint32_t>(generation % kPairs);
    const bool abort = generation % 5 == 0;
    const bool remove = !abort && generation % 7 == 0;
    const std::string tag = abort ? Tag("abort", generation) : Tag("gen", generation);

    ASSERT_TRUE(carrousel.Lock());
    const bool pushing = generation % 3 == 0 && queue.Reserve(1);
    if (pushing) {
      ASSERT_TRUE(queue.Begin());
      TTXTransmitPage page;
      page.SetPageNumber(first);
      page.SetText(1, 0, abort ? Tag("abort", sequence + 1) : Tag("seq", sequence + 1));
      ASSERT_TRUE(queue.Push(page));
    }
    for (std::uint32_t page_number : {first, first + 1}) {
      if (remove) {
        carrousel.DeletePage(page_number);
      } else {
        ASSERT_EQ(carrousel.WritePageSet(MakeSet(page_number, generation, tag), page_number),
                  TTXCarrousel::kDone);
      }
    }
    if (abort) {
      if (pushing) {
        queue.Abort();
        queue.ReleaseReservation(1);
      }
      carrousel.Abort();
      ++aborts;
    } else {
      if (pushing) {
        queue.Commit();
        ++sequence;
      }
      carrousel.Commit();
      ++commits;
    }
    if (generation % 500 == 0) {
      queue.Resize(30);  // replaces the ring under the popping reader
    }
    clock.Advance(7);
  }
  stop.store(true);
  reader.join();

  EXPECT_GT(commits, 100u);
  EXPECT_GT(aborts, 20u);
  EXPECT_GT(result.passes.load(), 0u);
  EXPECT_GT(result.pages.load(), 0u);
  EXPECT_EQ(result.torn.load(), 0u);
  EXPECT_EQ(result.aborted.load(), 0u);
  EXPECT_EQ(result.broken.load(), 0u);
  EXPECT_EQ(result.disorder.load(), 0u);
  EXPECT_TRUE(carrousel.IsCurrentFront());
  std::printf(
      "commits %lu, aborts %lu, reader passes %lu, pages %lu, out of sequence %lu, "
      "popped %lu\n",
      commits, aborts, result.passes.load(), result.pages.load(), result.out_of_sequence.load(),
      result.popped.load());
}

}  // namespace
}  // namespace pagora
