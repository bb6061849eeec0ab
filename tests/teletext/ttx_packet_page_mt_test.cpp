// Page handles on different threads sharing one block: the reference count, copy on
// write and the freeing of the last handle must be race-free (run under TSan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "teletext/ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

TTXPacketPage MakePage() {
  TTXPacketPage page;
  page.SetPageNumber(0x234);
  for (int row = 0; row < 25; ++row) page.SetText(row, 0, "shared row text");
  return page;
}

TEST(TTXPacketPageMtTest, CopiesAndPrivateCopiesOfASharedBlock) {
  const TTXPacketPage source = MakePage();
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&source, &mismatches, t] {
      for (int i = 0; i < 2000; ++i) {
        TTXTransmitPage in_progress(source);  // shares: count changes on both threads
        PagePacketIterator it;
        it.Reset(in_progress, false);
        while (it.Next()) {
          if (it.Row() >= 1 && it.Row() <= 24 && it.Bytes()[0] != 's') mismatches.fetch_add(1);
        }
        if (i % 4 == t % 4) {
          in_progress.SetChar(1, 0, 'X');  // private copy made while others read
          if (source.Packet(1)[0] != 's') mismatches.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(source.UseCount(), 1u);
  EXPECT_EQ(source.Packet(1)[0], 's');
}

TEST(TTXPacketPageMtTest, LastHandleMayBeDroppedOnEitherThread) {
  for (int i = 0; i < 300; ++i) {
    TTXPacketPage main_handle = MakePage();
    TTXPacketPage worker_handle = main_handle;
    std::atomic<bool> go{false};
    std::thread worker([handle = std::move(worker_handle), &go]() mutable {
      while (!go.load()) std::this_thread::yield();
      volatile std::uint8_t sink = handle.Packet(3)[0];
      (void)sink;
      handle = TTXPacketPage();  // drops the reference, maybe the last one
    });
    go.store(true);
    volatile std::uint8_t sink = main_handle.Packet(4)[1];
    (void)sink;
    main_handle.Clear();  // shared: drops the reference, maybe the last one
    worker.join();
  }
}

}  // namespace
}  // namespace pagora
