#include "access/transaction.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "access/transaction_element.h"
#include "access/user_record.h"
#include "base/recording_log_device.h"
#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

TTXTransmitPage MakePage(std::uint32_t page_number, const std::string& text) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, text);
  return page;
}

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, std::size_t count, const std::string& tag) {
  MultiTTXTransmitPage set;
  for (std::size_t i = 0; i < count; ++i) {
    set.AppendWithAttributes(MakePage(page_number, tag + " " + std::to_string(i)));
  }
  return set;
}

std::string RowText(const TTXPacketPage& page, int row) {
  auto bytes = page.Packet(row);
  std::string text;
  for (std::uint8_t b : bytes) text.push_back(static_cast<char>(b & 0x7F));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class Recorder : public TTXCarrousel::CarrouselNotify {
 public:
  void PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) override {
    seen.push_back({page_number, kind});
  }
  std::vector<TTXCarrousel::Change> seen;
};

// A copy of everything a page table holds, for comparing it after a failed commit.
struct TableSnapshot {
  explicit TableSnapshot(const TTXCarrousel::PageTable& table) {
    for (std::uint32_t i = 0; i < TTXCarrousel::kTableSize; ++i) {
      next[i] = table.NextIndex(i);
      if (const CarrouselPageSet* entry = table.Entry(i)) {
        sets[i] = std::make_unique<MultiTTXTransmitPage>(*entry);
      }
    }
    timed.assign(table.TimedList().begin(), table.TimedList().end());
  }

  void ExpectSameAs(const TTXCarrousel::PageTable& table) const {
    for (std::uint32_t i = 0; i < TTXCarrousel::kTableSize; ++i) {
      SCOPED_TRACE(testing::Message() << "page " << std::hex << (i + 0x100));
      ASSERT_EQ(table.NextIndex(i), next[i]);
      const CarrouselPageSet* entry = table.Entry(i);
      ASSERT_EQ(entry == nullptr, sets[i] == nullptr);
      if (entry == nullptr) continue;
      const MultiTTXTransmitPage& was = *sets[i];
      ASSERT_EQ(entry->Count(), was.Count());
      EXPECT_EQ(entry->MinTransmitTime(), was.MinTransmitTime());
      EXPECT_EQ(entry->MaxTransmitTime(), was.MaxTransmitTime());
      EXPECT_EQ(entry->DefaultMinSubpageTime(), was.DefaultMinSubpageTime());
      EXPECT_EQ(entry->DefaultMaxSubpageTime(), was.DefaultMaxSubpageTime());
      for (std::size_t s = 0; s < was.Count(); ++s) {
        EXPECT_TRUE(entry->Subpage(s).ContentEquals(was.Subpage(s)));
        EXPECT_EQ(entry->Subpage(s).MinSubpageTime(), was.Subpage(s).MinSubpageTime());
        EXPECT_EQ(entry->Subpage(s).MaxSubpageTime(), was.Subpage(s).MaxSubpageTime());
        EXPECT_EQ(entry->Subpage(s).RowAdaptive(), was.Subpage(s).RowAdaptive());
        EXPECT_EQ(entry->Subpage(s).ClockMode(), was.Subpage(s).ClockMode());
      }
    }
    EXPECT_EQ(std::vector<std::uint16_t>(table.TimedList().begin(), table.TimedList().end()),
              timed);
  }

  std::array<std::unique_ptr<MultiTTXTransmitPage>, TTXCarrousel::kTableSize> sets;
  std::array<std::uint32_t, TTXCarrousel::kTableSize> next{};
  std::vector<std::uint16_t> timed;
};

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() {
    const Sequence all{{0x100, 0x8FE}};
    editor_.can_write_pages = all;
    editor_.can_read_pages = all;
    editor_.can_delete_pages = all;
    editor_.can_set_page_timing_for = all;
    carrousel_.AddNotify(&recorder_);
  }
  ~TransactionTest() override { carrousel_.RemoveNotify(&recorder_); }

  TransactionElement& Write(std::uint32_t page_number, const std::string& text,
                            std::uint32_t flags = WriteFlags::kInclude,
                            std::uint32_t subpage_index = 0) {
    return transaction_.Add(
        std::make_unique<WritePageTransaction>(transaction_, MakePage(page_number, text),
                                               page_number, subpage_index, WriteFlags(flags)),
        &editor_);
  }
  TransactionElement& WriteSet(std::uint32_t page_number, std::size_t count,
                               std::uint32_t flags = WriteFlags::kInclude) {
    return transaction_.Add(
        std::make_unique<WritePageSetTransaction>(transaction_, MakeSet(page_number, count, "set"),
                                                  page_number, WriteFlags(flags)),
        &editor_);
  }
  TransactionElement& Read(std::uint32_t page_number, std::uint32_t subpage_index = 0) {
    return transaction_.Add(
        std::make_unique<ReadPageTransaction>(carrousel_, page_number, subpage_index), &editor_);
  }
  TransactionElement& DeleteSet(std::uint32_t page_number) {
    return transaction_.Add(std::make_unique<DeletePageSetTransaction>(carrousel_, page_number),
                            &editor_);
  }
  // Puts pages on air and into the queue outside the transaction under test.
  void Prepare() {
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x100, 2, "old 100"), 0x100), 0);
    ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x150, 1, "old 150"), 0x150), 0);
    carrousel_.Commit();
    ASSERT_TRUE(queue_.Reserve(1));
    ASSERT_TRUE(queue_.Begin());
    ASSERT_TRUE(queue_.Push(MakePage(0x200, "queued before")));
    queue_.Commit();
    recorder_.seen.clear();
  }
  // Every page the transmission would take from the queue, by row 1.
  std::vector<std::string> Drain() {
    std::vector<std::string> texts;
    TTXTransmitPage out;
    while (queue_.Pop(out)) texts.push_back(RowText(out, 1));
    return texts;
  }
  const CarrouselPageSet* Front(std::uint32_t page_number) const {
    return carrousel_.FrontTable().Entry(page_number - 0x100);
  }

  ManualClock clock_{0, 5000};
  ScopedClock scoped_{clock_};
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  Transaction transaction_{carrousel_, queue_};
  UserRecord editor_{"Editor"};
  Recorder recorder_;
};

TEST_F(TransactionTest, CommitPublishesAllElementsAndTellsListeners) {
  Write(0x150, "one");
  WriteSet(0x160, 2);
  Write(0x170, "interrupt", WriteFlags::kInclude | WriteFlags::kInterrupt);
  for (std::size_t i = 0; i < transaction_.Count(); ++i) {
    ASSERT_EQ(transaction_.Element(i).ElementResult(), 0);
    ASSERT_TRUE(transaction_.Element(i).IsReady());
  }
  // Nothing reaches the transmission before the commit.
  EXPECT_EQ(Front(0x150), nullptr);
  EXPECT_EQ(queue_.Reserved(), 1u);

  ASSERT_EQ(transaction_.Commit(), 0);
  ASSERT_NE(Front(0x150), nullptr);
  EXPECT_EQ(RowText(Front(0x150)->Subpage(0), 1), "one");
  ASSERT_NE(Front(0x160), nullptr);
  EXPECT_EQ(Front(0x160)->Count(), 2u);
  EXPECT_EQ((std::vector<std::string>{"interrupt"}), Drain());
  EXPECT_EQ(queue_.Reserved(), 0u);
  using Kind = TTXCarrousel::ChangeKind;
  EXPECT_EQ(recorder_.seen, (std::vector<TTXCarrousel::Change>{
                                {0x150, Kind::kInserted},
                                {0x160, Kind::kInserted},
                                {0x170, Kind::kInserted},
                            }));
  // Both locks are free again.
  EXPECT_TRUE(carrousel_.Lock());
  carrousel_.Abort();
  EXPECT_TRUE(queue_.Begin());
  queue_.Abort();
}

TEST_F(TransactionTest, BusyLocksFailAtOnceAndChangeNothing) {
  Prepare();
  Write(0x150, "new", WriteFlags::kInclude | WriteFlags::kInterrupt);
  ASSERT_TRUE(transaction_.Element(0).IsReady());
  const TableSnapshot front(carrousel_.FrontTable());

  // Another writer holds the carousel.
  ASSERT_TRUE(carrousel_.Lock());
  EXPECT_EQ(transaction_.Commit(), 1000);
  carrousel_.Abort();
  // The queue was not taken: another writer can begin.
  ASSERT_TRUE(queue_.Begin());
  // Now the queue is busy: 1001, and the carousel lock is given back.
  EXPECT_EQ(transaction_.Commit(), 1001);
  queue_.Abort();
  EXPECT_TRUE(carrousel_.Lock());
  carrousel_.Abort();

  front.ExpectSameAs(carrousel_.FrontTable());
  front.ExpectSameAs(carrousel_.WorkingTable());
  EXPECT_TRUE(recorder_.seen.empty());
  EXPECT_EQ(queue_.Reserved(), 1u);  // still the element's place
  EXPECT_EQ((std::vector<std::string>{"queued before"}), Drain());

  // Nothing was used up: the same transaction commits once the locks are free.
  EXPECT_EQ(transaction_.Commit(), 0);
  EXPECT_EQ(RowText(Front(0x150)->Subpage(0), 1), "new");
  EXPECT_EQ((std::vector<std::string>{"new"}), Drain());
}

TEST_F(TransactionTest, ReadSeesEarlierWritesAndDeletesOfTheSameTransaction) {
  Prepare();
  Write(0x150, "just written");
  Read(0x150);
  DeleteSet(0x100);
  Read(0x100);
  ASSERT_EQ(transaction_.Commit(), 3);  // the page deleted before the read is gone

  // Without the failing read the page just written comes back.
  transaction_.Discard();
  Write(0x150, "just written");
  TransactionElement& read = Read(0x150);
  MultiTTXTransmitPage out;
  EXPECT_FALSE(read.TakeReadResult(out));  // nothing before the commit
  ASSERT_EQ(transaction_.Commit(), 0);
  ASSERT_TRUE(read.TakeReadResult(out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(RowText(out.Subpage(0), 1), "just written");
  EXPECT_EQ(out.Subpage(0).PageNumber(), 0x150u);
  EXPECT_FALSE(transaction_.Element(0).TakeReadResult(out));  // writes deliver nothing
}

TEST_F(TransactionTest, FailingElementRollsBackEverythingBeforeIt) {
  Prepare();
  const TableSnapshot front(carrousel_.FrontTable());
  const TableSnapshot working(carrousel_.WorkingTable());
  const std::uint32_t used = queue_.Used();

  Write(0x150, "changed", WriteFlags::kInclude | WriteFlags::kInterrupt);
  WriteSet(0x160, 3, WriteFlags::kInclude | WriteFlags::kInterrupt | WriteFlags::kRowAdaptive);
  DeleteSet(0x100);
  Write(0x170, "inserted", WriteFlags::kInclude, 2);
  TransactionElement& after_failure = Read(0x150);
  // Deleting a page that does not exist fails; the read after it is not applied.
  transaction_.Add(std::make_unique<DeletePageTransaction>(carrousel_, 0x180, 0, true), &editor_);
  transaction_.Add(std::make_unique<ReadPageSetTransaction>(carrousel_, 0x160), &editor_);
  for (std::size_t i = 0; i < transaction_.Count(); ++i) {
    ASSERT_TRUE(transaction_.Element(i).IsReady());
  }
  ASSERT_EQ(queue_.Reserved(), 4u);

  EXPECT_EQ(transaction_.Commit(), 3);
  front.ExpectSameAs(carrousel_.FrontTable());
  working.ExpectSameAs(carrousel_.WorkingTable());
  EXPECT_EQ(queue_.Used(), used);
  EXPECT_EQ(queue_.Reserved(), 4u);  // the places are the elements' again
  EXPECT_TRUE(recorder_.seen.empty());
  MultiTTXTransmitPage out;
  EXPECT_TRUE(after_failure.TakeReadResult(out));  // applied before the failure
  EXPECT_FALSE(transaction_.Element(6).TakeReadResult(out));
  // Both locks are free.
  EXPECT_TRUE(carrousel_.Lock());
  carrousel_.Abort();
  EXPECT_TRUE(queue_.Begin());
  queue_.Abort();

  // Discarding the transaction gives the places back; none of its pages is ever sent.
  transaction_.Discard();
  EXPECT_EQ(queue_.Reserved(), 0u);
  EXPECT_EQ(transaction_.WrittenPageCount(), 0u);
  EXPECT_EQ((std::vector<std::string>{"queued before"}), Drain());
}

TEST_F(TransactionTest, ElevenWritesAgainstAQueueOfTen) {
  for (const bool last_interrupts : {false, true}) {
    SCOPED_TRACE(last_interrupts ? "last with bit 1" : "without bit 1");
    transaction_.Discard();
    const std::uint32_t base = last_interrupts ? 0x500 : 0x300;
    for (std::uint32_t i = 0; i < 10; ++i) {
      EXPECT_EQ(Write(base + i, "page").ElementResult(), 0);
    }
    const std::uint32_t flags =
        WriteFlags::kInclude | (last_interrupts ? WriteFlags::kInterrupt : 0u);
    EXPECT_EQ(Write(base + 10, "eleventh", flags).ElementResult(), last_interrupts ? 5 : 0);
    EXPECT_EQ(transaction_.WrittenPageCount(), 11u);
    EXPECT_EQ(transaction_.Commit(), last_interrupts ? 5 : 0);
    EXPECT_EQ(Front(base) != nullptr, !last_interrupts);
    EXPECT_EQ(Front(base + 10) != nullptr, !last_interrupts);
  }
  EXPECT_EQ(queue_.Reserved(), 0u);
}

TEST_F(TransactionTest, PageSetOfFortyPages) {
  // Without bit 1 the size of the queue does not matter.
  EXPECT_EQ(WriteSet(0x400, 40).ElementResult(), 0);
  ASSERT_EQ(transaction_.Commit(), 0);
  EXPECT_EQ(Front(0x400)->Count(), 40u);
  transaction_.Discard();
  // With bit 1 it can never fit.
  EXPECT_EQ(WriteSet(0x410, 40, WriteFlags::kInclude | WriteFlags::kInterrupt).ElementResult(), 5);
  // Pages of earlier writes count too, also those without bit 1.
  transaction_.Discard();
  WriteSet(0x420, 8);
  EXPECT_EQ(WriteSet(0x430, 3, WriteFlags::kInterrupt).ElementResult(), 5);
  transaction_.Discard();
  EXPECT_EQ(transaction_.WrittenPageCount(), 0u);
}

TEST_F(TransactionTest, FullQueueMakesAnInterruptWriteWaitOrFail) {
  ASSERT_TRUE(queue_.Reserve(10));  // someone else holds all the room

  TransactionElement& waiting =
      Write(0x150, "waits", WriteFlags::kInclude | WriteFlags::kInterrupt);
  EXPECT_FALSE(waiting.IsReady());
  EXPECT_FALSE(waiting.IsReady());  // asked again at every poll
  EXPECT_EQ(waiting.ElementResult(), 0);

  TransactionElement& rejecting =
      Write(0x160, "rejects",
            WriteFlags::kInclude | WriteFlags::kInterrupt | WriteFlags::kRejectIfQueueFull);
  EXPECT_TRUE(rejecting.IsReady());
  EXPECT_EQ(rejecting.ElementResult(), 5);

  TransactionElement& set_waiting = WriteSet(0x170, 2, WriteFlags::kInterrupt);
  EXPECT_FALSE(set_waiting.IsReady());

  // The room comes back (below half the capacity, after the refusals).
  queue_.ReleaseReservation(10);
  EXPECT_TRUE(waiting.IsReady());
  EXPECT_TRUE(set_waiting.IsReady());
  EXPECT_EQ(queue_.Reserved(), 3u);
  EXPECT_TRUE(waiting.IsReady());  // reserved once only
  EXPECT_EQ(queue_.Reserved(), 3u);

  // Deleting the elements gives the places back.
  transaction_.Discard();
  EXPECT_EQ(queue_.Reserved(), 0u);
}

TEST_F(TransactionTest, ElementThatFailedItsCheckIsNeverCarriedOut) {
  UserRecord reader{"Reader"};
  reader.can_read_pages = Sequence{{0x100, 0x8FE}};
  transaction_.Add(std::make_unique<WritePageTransaction>(transaction_, MakePage(0x150, "x"), 0x150,
                                                          0, WriteFlags(1)),
                   &reader);
  ASSERT_EQ(transaction_.Element(0).ElementResult(), 7);
  EXPECT_EQ(transaction_.Commit(), 7);
  EXPECT_EQ(Front(0x150), nullptr);
  EXPECT_EQ(carrousel_.SubpageCount(0x150), 0u);
}

// 10000 elements are allowed; one more discards the whole transaction (reply 14),
// with the places and page counts its writes held, and nothing of it is carried out.
TEST_F(TransactionTest, OneElementTooManyDiscardsTheTransaction) {
  auto read = [&] {
    return transaction_.TryAdd(std::make_unique<ReadPageTransaction>(carrousel_, 0x100, 0),
                               &editor_);
  };
  auto write = [&](std::uint32_t page_number) {
    return transaction_.TryAdd(std::make_unique<WritePageTransaction>(
                                   transaction_, MakePage(page_number, "w"), page_number, 0,
                                   WriteFlags(WriteFlags::kInclude | WriteFlags::kInterrupt)),
                               &editor_);
  };
  TransactionElement* first = write(0x150);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->IsReady());
  EXPECT_EQ(queue_.Reserved(), 1u);
  while (transaction_.Count() < Transaction::kMaxElements) ASSERT_NE(read(), nullptr);
  EXPECT_TRUE(transaction_.Full());
  EXPECT_EQ(transaction_.WrittenPageCount(), 1u);

  EXPECT_EQ(write(0x160), nullptr);
  EXPECT_EQ(Transaction::kTooManyElementsReply, 14);
  EXPECT_TRUE(transaction_.Empty());
  EXPECT_EQ(transaction_.WrittenPageCount(), 0u);
  EXPECT_EQ(queue_.Reserved(), 0u);
  EXPECT_EQ(transaction_.Commit(), 0);
  EXPECT_EQ(Front(0x150), nullptr);
  EXPECT_EQ(Front(0x160), nullptr);
  EXPECT_TRUE(Drain().empty());

  // The next command starts afresh.
  TransactionElement* next = write(0x170);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->IsReady());
  EXPECT_EQ(transaction_.Count(), 1u);
  ASSERT_EQ(transaction_.Commit(), 0);
  EXPECT_NE(Front(0x170), nullptr);

  // Add keeps the bound too.
  transaction_.Discard();
  while (transaction_.Count() < Transaction::kMaxElements) read();
  transaction_.Add(std::make_unique<ReadPageTransaction>(carrousel_, 0x100, 0), &editor_);
  EXPECT_EQ(transaction_.Count(), 1u);
}

TEST_F(TransactionTest, EmptyTransactionCommits) {
  EXPECT_EQ(transaction_.Commit(), 0);
  EXPECT_TRUE(recorder_.seen.empty());
}

}  // namespace
}  // namespace pagora
