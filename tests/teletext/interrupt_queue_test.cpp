#include "teletext/interrupt_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

TTXTransmitPage MakePage(std::uint32_t page_number) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, "interrupted");
  return page;
}

// One writer transaction: reserve, push, commit.
bool PushCommitted(InterruptQueue& queue, std::uint32_t page_number) {
  if (!queue.Reserve(1) || !queue.Begin()) return false;
  const bool pushed = queue.Push(MakePage(page_number));
  queue.Commit();
  return pushed;
}

TEST(InterruptQueueTest, RefusedReservationWaitsUntilHalfDrained) {
  InterruptQueue queue(30);
  ASSERT_EQ(queue.Capacity(), 30u);
  for (std::uint32_t i = 0; i < 30; ++i) ASSERT_TRUE(PushCommitted(queue, 0x100 + i));
  EXPECT_FALSE(queue.Reserve(1));

  TTXTransmitPage out;
  // 15 waiting: still refused, although there is room for 15 more.
  while (queue.Used() > 15) ASSERT_TRUE(queue.Pop(out));
  EXPECT_FALSE(queue.Reserve(1));
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(queue.Used(), 14u);
  EXPECT_TRUE(queue.Reserve(1));
  // Accepted again, the limit is the whole capacity once more.
  EXPECT_TRUE(queue.Reserve(15));
  EXPECT_EQ(queue.Reserved(), 16u);
  EXPECT_FALSE(queue.Reserve(1));
  queue.ReleaseReservation(16);
  EXPECT_EQ(queue.Reserved(), 0u);
}

TEST(InterruptQueueTest, RequestLargerThanHalfPassesOnceItFits) {
  InterruptQueue queue(10);
  for (std::uint32_t i = 0; i < 10; ++i) ASSERT_TRUE(PushCommitted(queue, 0x100 + i));
  EXPECT_FALSE(queue.Reserve(6));  // refused: the limit drops to half the capacity
  TTXTransmitPage out;
  while (queue.Used() > 5) ASSERT_TRUE(queue.Pop(out));
  EXPECT_FALSE(queue.Reserve(6));  // 5 + 6 do not fit in 10
  ASSERT_TRUE(queue.Pop(out));
  // Six places can never pass a limit of five; they go through once they fit.
  EXPECT_TRUE(queue.Reserve(6));
  EXPECT_EQ(queue.Reserved(), 6u);
}

TEST(InterruptQueueTest, ReservationsCountAgainstCapacity) {
  InterruptQueue queue(10);
  EXPECT_TRUE(queue.Reserve(7));
  EXPECT_FALSE(queue.Reserve(4));  // 7 + 4 > 10; limit now 5
  queue.ReleaseReservation(7);
  EXPECT_TRUE(queue.Reserve(5));
  EXPECT_FALSE(queue.Reserve(std::numeric_limits<std::uint32_t>::max()));
  queue.ReleaseReservation(100);  // never below zero
  EXPECT_EQ(queue.Reserved(), 0u);
}

TEST(InterruptQueueTest, PushNeedsAReservationAndRoom) {
  InterruptQueue queue(2);
  ASSERT_TRUE(queue.Begin());
  EXPECT_FALSE(queue.Push(MakePage(0x100)));  // nothing reserved
  ASSERT_TRUE(queue.Reserve(2));
  EXPECT_TRUE(queue.Push(MakePage(0x100)));
  EXPECT_TRUE(queue.Push(MakePage(0x101)));
  EXPECT_EQ(queue.Reserved(), 0u);
  queue.Commit();

  // Reservations outlive a resize, so a writer may hold more than the ring has room for:
  // the ring itself still refuses.
  InterruptQueue shrunk(5);
  ASSERT_TRUE(shrunk.Reserve(3));
  ASSERT_TRUE(shrunk.Resize(1));
  ASSERT_TRUE(shrunk.Begin());
  EXPECT_TRUE(shrunk.Push(MakePage(0x100)));
  EXPECT_FALSE(shrunk.Push(MakePage(0x101)));
  EXPECT_EQ(shrunk.Reserved(), 2u);
  shrunk.Commit();
}

TEST(InterruptQueueTest, PopGivesCommittedPagesInOrderWithC9AndAttributes) {
  InterruptQueue queue;
  TTXTransmitPage page = MakePage(0x345);
  page.SetMinSubpageTime(1234);
  page.SetClockMode(TTXTransmitPage::kClockNoPlaceholder);
  ASSERT_TRUE(queue.Reserve(2));
  ASSERT_TRUE(queue.Begin());
  ASSERT_TRUE(queue.Push(page));
  ASSERT_TRUE(queue.Push(MakePage(0x346)));

  TTXTransmitPage out;
  EXPECT_FALSE(queue.Pop(out));  // not committed yet
  queue.Commit();
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.PageNumber(), 0x345u);
  EXPECT_TRUE(out.Bit(ControlBit::kInterruptedSequence));
  EXPECT_EQ(out.MinSubpageTime(), 1234);
  EXPECT_EQ(out.ClockMode(), TTXTransmitPage::kClockNoPlaceholder);
  EXPECT_FALSE(page.Bit(ControlBit::kInterruptedSequence));  // the writer's page is untouched
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.PageNumber(), 0x346u);
  EXPECT_FALSE(queue.Pop(out));
}

TEST(InterruptQueueTest, BusyBeginAndAbortDropThePushedPages) {
  InterruptQueue queue;
  ASSERT_TRUE(PushCommitted(queue, 0x100));
  ASSERT_TRUE(queue.Reserve(2));
  ASSERT_TRUE(queue.Begin());
  EXPECT_FALSE(queue.Begin());  // a second writer: 1001
  EXPECT_FALSE(queue.Resize(20));
  ASSERT_TRUE(queue.Push(MakePage(0x200)));
  ASSERT_TRUE(queue.Push(MakePage(0x201)));
  queue.Abort();
  EXPECT_EQ(queue.Used(), 1u);

  TTXTransmitPage out;
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.PageNumber(), 0x100u);
  EXPECT_FALSE(queue.Pop(out));
  // The slots are used again by the next writer.
  ASSERT_TRUE(PushCommitted(queue, 0x300));
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.PageNumber(), 0x300u);
}

TEST(InterruptQueueTest, ResizeEmptiesTheQueue) {
  InterruptQueue queue;
  EXPECT_EQ(queue.Capacity(), 10u);
  ASSERT_TRUE(PushCommitted(queue, 0x100));
  ASSERT_TRUE(queue.Reserve(1));
  ASSERT_TRUE(queue.Resize(3));
  EXPECT_EQ(queue.Capacity(), 3u);
  EXPECT_EQ(queue.Used(), 0u);
  EXPECT_EQ(queue.Reserved(), 1u);  // still promised to its writer
  TTXTransmitPage out;
  EXPECT_FALSE(queue.Pop(out));
  ASSERT_TRUE(queue.Begin());
  EXPECT_TRUE(queue.Push(MakePage(0x101)));
  queue.Commit();
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.PageNumber(), 0x101u);
}

}  // namespace
}  // namespace pagora
