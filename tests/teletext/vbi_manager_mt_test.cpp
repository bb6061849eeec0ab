// The generator thread fills fields at full speed while the main thread rewrites the
// carousel, queues interrupted pages and changes settings. Run under ThreadSanitizer.
#include "teletext/vbi_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "fake_enhanced_packet_handler.h"
#include "platform/clock.h"
#include "teletext/broadcast_service_generator.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"

namespace pagora::testing {
namespace {

constexpr int kRows = 8;  // rows 9 to 24 go out as blanks

// Rows carry the page number and the generation of the write that made them.
TTXTransmitPage MakePage(std::uint32_t page_number, int generation, int rows) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  for (int row = 1; row <= rows; ++row) {
    char text[41];
    std::snprintf(text, sizeof text, "P%03X G%07d R%02d", page_number, generation, row);
    page.SetText(row, 0, std::string_view(text));
  }
  return page;
}

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int generation, int subpages) {
  MultiTTXTransmitPage set;
  for (int s = 0; s < subpages; ++s) {
    set.AppendWithAttributes(MakePage(page_number, generation, kRows));
  }
  if (page_number % 7 == 0) set.SetMaxTransmitTime(400);  // some timed pages
  return set;
}

struct GeneratorResult {
  int fields = 0;
  int torn = 0;       // rows of one transmission from different writes
  int bad_slots = 0;  // neither blank nor run-in and framing code
};

TEST(VBIManagerMtTest, FieldsFilledWhileCarouselChanges) {
  ManualClock clock(EpochMsFromCivil({2024, 5, 10, 13, 15, 0}), 5000);
  ScopedClock scoped(clock);
  TTXCarrousel carrousel;
  InterruptQueue queue(30);
  VBIManager vbi(carrousel, queue);
  ASSERT_TRUE(vbi.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335")));
  auto handler = std::make_unique<FakeEnhancedPacketHandler>("raw", false, Sequence::Parse("23"));
  handler->waiting = 1 << 30;
  ASSERT_TRUE(vbi.EnhancedPackets().AddHandler(std::move(handler)));
  vbi.PageTransmission().BroadcastService().SetActive(true);

  for (std::uint32_t p = 0x100; p < 0x180; ++p) {
    ASSERT_TRUE(carrousel.Lock());
    carrousel.WritePageSet(MakeSet(p, 0, 1 + p % 3), p);
    carrousel.Commit();
  }

  std::atomic<bool> stop{false};
  GeneratorResult result;
  std::thread generator([&] {
    std::vector<std::uint8_t> slots(40 * kVbiSlotSize);
    std::string generation;  // of the page in progress
    bool first = true;
    while (!stop.load(std::memory_order_relaxed)) {
      clock.Advance(20);
      const std::size_t n = vbi.FillField(slots, first);
      first = !first;
      ++result.fields;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* slot = slots.data() + i * kVbiSlotSize;
        const bool blank = std::all_of(slot, slot + kVbiSlotSize, [](auto b) { return b == 0; });
        if (!blank && (slot[0] != 0x55 || slot[1] != 0x55 || slot[2] != 0x27)) ++result.bad_slots;
        int magazine = 0;
        int row = 0;
        if (blank || !DecodeMrag(std::span<const std::uint8_t, 2>(slot + 3, 2), magazine, row)) {
          continue;
        }
        if (row == 0) {
          generation.clear();
        } else if (row >= 1 && row <= kRows && magazine != 8) {
          std::string g;
          for (std::size_t k = 5; k < 5 + 13; ++k) g.push_back(static_cast<char>(slot[k] & 0x7F));
          if (generation.empty()) generation = g;
          if (g != generation) ++result.torn;
        }
      }
    }
  });

  // The main thread: rewrites, deletes, interrupted pages and settings, for a few seconds
  // of work.
  int commits = 0;
  for (int generation = 1; generation <= 15000; ++generation) {
    const std::uint32_t page = 0x100 + static_cast<std::uint32_t>(generation * 37 % 0x80);
    if (carrousel.Lock()) {
      if (generation % 5 == 0) {
        carrousel.DeletePage(page);
      } else {
        carrousel.WritePageSet(MakeSet(page, generation, 1 + generation % 4), page);
      }
      if (generation % 11 == 0) {
        carrousel.Abort();
      } else {
        carrousel.Commit();
        ++commits;
      }
    }
    if (generation % 3 == 0 && queue.Begin()) {
      if (queue.Reserve(1)) queue.Push(MakePage(0x800 + generation % 0x80, generation, 3));
      queue.Commit();
    }
    if (generation % 50 == 0) {
      vbi.PageTransmission().SetInterruptedPercent(generation % 100);
      vbi.PageTransmission().BroadcastService().SetStatusDisplay(std::to_string(generation));
      std::lock_guard lock(vbi.Mutex());
      (void)vbi.Statistics().pages.Rate();
    }
    if (generation % 400 == 0) {
      constexpr TransmissionMode kModes[] = {TransmissionMode::kSerial, TransmissionMode::kParallel,
                                             TransmissionMode::kInterleaved};
      vbi.PageTransmission().SetMode(kModes[generation / 400 % 3]);
    }
  }
  stop.store(true);
  generator.join();

  EXPECT_GT(commits, 12000);
  EXPECT_GT(result.fields, 100);
  EXPECT_EQ(result.torn, 0);
  EXPECT_EQ(result.bad_slots, 0);
  std::lock_guard lock(vbi.Mutex());
  EXPECT_GT(vbi.Statistics().pages.Total(), 0u);
}

}  // namespace
}  // namespace pagora::testing
