// The repository's writer thread: batches of what was handed over, the newest content
// of a page in place of a waiting one, results in order, and the wake notification
// from the writer thread once a batch is done.
#include "repository/page_file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_directory.h"
#include "repository/faulty_page_file_store.h"

namespace pagora {
namespace {

PageFileJob Job(const ScratchDirectory& dir, std::uint16_t page, std::uint64_t sequence,
                const std::string& content) {
  PageFileJob job;
  job.page_number = page;
  job.sequence = sequence;
  job.path = dir / ("Page" + std::to_string(page) + ".ttx");
  job.bytes.assign(content.begin(), content.end());
  return job;
}

TEST(PageFileWriterTest, StoresWhatWaitsAsOneBatchWithTheNewestContentOfEachPage) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  testing_repository::FaultyPageFileStore store;
  PageFileWriter writer(store);
  std::atomic<int> wakes{0};
  std::atomic<bool> woken_elsewhere{false};
  const std::thread::id owner = std::this_thread::get_id();
  writer.SetWakeNotify([&] {
    if (std::this_thread::get_id() != owner) woken_elsewhere = true;
    ++wakes;
  });

  store.Hold();
  writer.Submit(Job(dir, 1, 1, "held"));
  ASSERT_TRUE(store.WaitUntilHeld());
  // While the first batch is held: three pages, one of them three times.
  writer.Submit(Job(dir, 2, 2, "two, old"));
  writer.Submit(Job(dir, 3, 3, "three"));
  writer.Submit(Job(dir, 2, 4, "two, newer"));
  writer.Submit(Job(dir, 1, 5, "one again"));
  writer.Submit(Job(dir, 2, 6, "two, newest"));
  EXPECT_FALSE(writer.HasResults());
  store.Release();
  writer.WaitUntilIdle();

  EXPECT_EQ(store.BatchSizes(), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(writer.Batches(), 2u);
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_TRUE(woken_elsewhere.load());
  ASSERT_TRUE(writer.HasResults());
  std::vector<std::pair<std::uint16_t, std::uint64_t>> results;
  for (const PageFileResult& result : writer.TakeResults()) {
    EXPECT_TRUE(result.Stored()) << result.path;
    results.emplace_back(result.page_number, result.sequence);
  }
  EXPECT_EQ(results, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{
                         {1, 1}, {2, 6}, {3, 3}, {1, 5}}));
  EXPECT_FALSE(writer.HasResults());
  EXPECT_EQ(dir.ReadFile("Page1.ttx"), "one again");
  EXPECT_EQ(dir.ReadFile("Page2.ttx"), "two, newest");
}

// Handed over from one thread while the writer stores: every page ends with its last
// content, and what the destructor finds waiting is still stored.
TEST(PageFileWriterTest, DestructionStoresWhatWasHandedOver) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  testing_repository::FaultyPageFileStore store;
  {
    PageFileWriter writer(store);
    for (std::uint64_t round = 1; round <= 50; ++round) {
      for (std::uint16_t page = 1; page <= 4; ++page) {
        writer.Submit(Job(dir, page, round, "round " + std::to_string(round)));
      }
    }
  }
  for (std::uint16_t page = 1; page <= 4; ++page) {
    EXPECT_EQ(dir.ReadFile("Page" + std::to_string(page) + ".ttx"), "round 50");
  }
}

}  // namespace
}  // namespace pagora
