#include "teletext/ttx_carrousel.h"

#include <gtest/gtest.h>

#include <functional>

#include <array>
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

using ChangeKind = TTXCarrousel::ChangeKind;
using Change = TTXCarrousel::Change;

TTXTransmitPage MakePage(std::uint32_t page_number, const std::string& text) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, text);
  return page;
}

// A set of `count` subpages whose row 1 reads "<tag> <index>".
MultiTTXTransmitPage MakeSet(std::uint32_t page_number, std::size_t count,
                             const std::string& tag = "page") {
  MultiTTXTransmitPage set;
  for (std::size_t i = 0; i < count; ++i) {
    set.AppendWithAttributes(MakePage(page_number, tag + " " + std::to_string(i)));
  }
  return set;
}

std::string RowText(const TTXPacketPage& page, int row) {
  auto bytes = page.Packet(row);
  std::string text(bytes.begin(), bytes.end());
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

class Recorder : public TTXCarrousel::CarrouselNotify {
 public:
  void PageChanged(std::uint16_t page_number, ChangeKind kind) override {
    seen.push_back({page_number, kind});
  }
  std::vector<Change> seen;
};

class CarrouselTest : public ::testing::Test {
 protected:
  // Writes sets in one transaction.
  void Commit(std::uint32_t page_number, const MultiTTXTransmitPage& set) {
    ASSERT_TRUE(carrousel_->Lock());
    ASSERT_EQ(carrousel_->WritePageSet(set, page_number), TTXCarrousel::kDone);
    carrousel_->Commit();
  }
  void CommitDelete(std::uint32_t page_number) {
    ASSERT_TRUE(carrousel_->Lock());
    ASSERT_EQ(carrousel_->DeletePage(page_number), TTXCarrousel::kDone);
    carrousel_->Commit();
  }
  // What the transmission does with an entry: take its subpage to send.
  std::uint32_t Transmit(std::uint32_t page_number) {
    TTXCarrousel::ReadGuard table(*carrousel_);
    CarrouselPageSet* entry = table.Entry(page_number);
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return 0;
    entry->TakeSubpageToSend(clock_.TickCount());
    return entry->CurrentSubpage();
  }
  const CarrouselPageSet* Front(std::uint32_t page_number) const {
    return carrousel_->FrontTable().Entry(page_number - 0x100);
  }

  // Front and working table alike in every entry: presence, next index, content,
  // attributes and timings, and the timed list.
  void ExpectTablesAlike() const {
    const auto& front = carrousel_->FrontTable();
    const auto& working = carrousel_->WorkingTable();
    for (std::uint32_t i = 0; i < TTXCarrousel::kTableSize; ++i) {
      SCOPED_TRACE(testing::Message() << "page " << std::hex << (i + 0x100));
      ASSERT_EQ(front.NextIndex(i), working.NextIndex(i));
      const CarrouselPageSet* f = front.Entry(i);
      const CarrouselPageSet* w = working.Entry(i);
      ASSERT_EQ(f == nullptr, w == nullptr);
      if (f == nullptr) continue;
      ASSERT_EQ(f->Count(), w->Count());
      EXPECT_EQ(f->MinTransmitTime(), w->MinTransmitTime());
      EXPECT_EQ(f->MaxTransmitTime(), w->MaxTransmitTime());
      EXPECT_EQ(f->DefaultMinSubpageTime(), w->DefaultMinSubpageTime());
      EXPECT_EQ(f->DefaultMaxSubpageTime(), w->DefaultMaxSubpageTime());
      EXPECT_EQ(f->Timed(), w->Timed());
      for (std::size_t s = 0; s < f->Count(); ++s) {
        EXPECT_TRUE(f->Subpage(s).ContentEquals(w->Subpage(s)));
        EXPECT_EQ(f->Subpage(s).MinSubpageTime(), w->Subpage(s).MinSubpageTime());
        EXPECT_EQ(f->Subpage(s).MaxSubpageTime(), w->Subpage(s).MaxSubpageTime());
        EXPECT_EQ(f->Subpage(s).RowAdaptive(), w->Subpage(s).RowAdaptive());
        EXPECT_EQ(f->Subpage(s).ClockMode(), w->Subpage(s).ClockMode());
      }
    }
    const auto ft = front.TimedList();
    const auto wt = working.TimedList();
    EXPECT_EQ(std::vector<std::uint16_t>(ft.begin(), ft.end()),
              std::vector<std::uint16_t>(wt.begin(), wt.end()));
  }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
  std::unique_ptr<TTXCarrousel> carrousel_ = std::make_unique<TTXCarrousel>();
};

TEST_F(CarrouselTest, ValidatesPageNumbersAndEmptySets) {
  struct Case {
    std::uint32_t page;
    std::size_t subpages;
    int result;
  };
  const Case cases[] = {
      {0x100, 1, TTXCarrousel::kDone},
      {0x8FE, 1, TTXCarrousel::kDone},
      {0x1FF, 1, TTXCarrousel::kIllegalPageNumber},
      {0x900, 1, TTXCarrousel::kIllegalPageNumber},
      {0x0FE, 1, TTXCarrousel::kIllegalPageNumber},
      {0x8FF, 1, TTXCarrousel::kIllegalPageNumber},
      {0x100, 0, TTXCarrousel::kPageIsEmpty},
      {0x1FF, 0, TTXCarrousel::kPageIsEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.page << " with " << c.subpages);
    ASSERT_TRUE(carrousel_->Lock());
    EXPECT_EQ(carrousel_->WritePageSet(MakeSet(0x100, c.subpages), c.page), c.result);
    carrousel_->Abort();
  }
  ASSERT_TRUE(carrousel_->Lock());
  MultiTTXTransmitPage out;
  TTXTransmitPage page;
  EXPECT_EQ(carrousel_->DeletePage(0x1FF), TTXCarrousel::kIllegalPageNumber);
  EXPECT_EQ(carrousel_->DeletePage(0x123), TTXCarrousel::kPageDoesNotExist);
  EXPECT_EQ(carrousel_->DeleteSubpage(0x123, 0, false), TTXCarrousel::kPageDoesNotExist);
  EXPECT_EQ(carrousel_->WriteSubpage(MakePage(0x100, "x"), 0x900, 0, false),
            TTXCarrousel::kIllegalPageNumber);
  EXPECT_EQ(carrousel_->PrepareRowAdaptiveTransmission(0x123), TTXCarrousel::kPageDoesNotExist);
  EXPECT_EQ(carrousel_->ReadPageSet(0x7FF, out), TTXCarrousel::kIllegalPageNumber);
  EXPECT_EQ(carrousel_->ReadPageSet(0x123, out), TTXCarrousel::kPageDoesNotExist);
  EXPECT_EQ(carrousel_->ReadSubpage(0x123, 0, page), TTXCarrousel::kPageDoesNotExist);
  carrousel_->Abort();
}

TEST_F(CarrouselTest, SetsHoldAtMostTheSubpagesASubcodeCanTellApart) {
  ASSERT_TRUE(carrousel_->Lock());
  EXPECT_EQ(carrousel_->WritePageSet(MakeSet(0x100, kMaxSubpagesPerSet + 1), 0x100),
            TTXCarrousel::kIllegalSubpageNumber);
  ASSERT_EQ(carrousel_->WritePageSet(MakeSet(0x100, kMaxSubpagesPerSet), 0x100),
            TTXCarrousel::kDone);
  // Replacing a subpage of a full set is fine; appending one more is not.
  EXPECT_EQ(carrousel_->WriteSubpage(MakePage(0x100, "x"), 0x100, 5, false), TTXCarrousel::kDone);
  EXPECT_EQ(carrousel_->WriteSubpage(MakePage(0x100, "y"), 0x100, kMaxSubpagesPerSet, false),
            TTXCarrousel::kIllegalSubpageNumber);
  EXPECT_EQ(carrousel_->SubpageCount(0x100), kMaxSubpagesPerSet);
  carrousel_->Abort();
}

TEST_F(CarrouselTest, SubpagesOfAllSetsStayWithinTheBound) {
  EXPECT_EQ(carrousel_->MaxSubpages(), kDefaultMaxCarrouselSubpages);
  carrousel_->SetMaxSubpages(10);
  Commit(0x100, MakeSet(0x100, 6));
  Commit(0x200, MakeSet(0x200, 3));
  ASSERT_EQ(carrousel_->SubpageTotal(), 9u);

  // Each write on top of 6 subpages at 100 and 3 at 200; a rewrite counts the set it
  // replaces away.
  struct Case {
    const char* name;
    std::function<int(TTXCarrousel&)> write;
    int result;
    std::size_t total;
  };
  const Case cases[] = {
      {"new page within", [](TTXCarrousel& c) { return c.WritePageSet(MakeSet(0x300, 1), 0x300); },
       TTXCarrousel::kDone, 10},
      {"new page past", [](TTXCarrousel& c) { return c.WritePageSet(MakeSet(0x300, 2), 0x300); },
       TTXCarrousel::kCarrouselFull, 9},
      {"rewrite within", [](TTXCarrousel& c) { return c.WritePageSet(MakeSet(0x100, 7), 0x100); },
       TTXCarrousel::kDone, 10},
      {"rewrite past", [](TTXCarrousel& c) { return c.WritePageSet(MakeSet(0x100, 8), 0x100); },
       TTXCarrousel::kCarrouselFull, 9},
      {"set alone past", [](TTXCarrousel& c) { return c.WritePageSet(MakeSet(0x400, 11), 0x400); },
       TTXCarrousel::kCarrouselFull, 9},
      {"subpage replaced",
       [](TTXCarrousel& c) { return c.WriteSubpage(MakePage(0x200, "x"), 0x200, 1, false); },
       TTXCarrousel::kDone, 9},
      {"subpage appended within",
       [](TTXCarrousel& c) { return c.WriteSubpage(MakePage(0x200, "x"), 0x200, 9, true); },
       TTXCarrousel::kDone, 10},
      {"subpage appended past",
       [](TTXCarrousel& c) {
         c.WriteSubpage(MakePage(0x200, "x"), 0x200, 9, true);
         return c.WriteSubpage(MakePage(0x200, "y"), 0x200, 9, true);
       },
       TTXCarrousel::kCarrouselFull, 10},
      {"room made by a deletion",
       [](TTXCarrousel& c) {
         c.DeleteSubpage(0x100, 0, true);
         return c.WritePageSet(MakeSet(0x300, 2), 0x300);
       },
       TTXCarrousel::kDone, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(carrousel_->Lock());
    EXPECT_EQ(c.write(*carrousel_), c.result);
    EXPECT_EQ(carrousel_->SubpageTotal(), c.total);
    // Abort puts the working table back, and the count with it.
    carrousel_->Abort();
    EXPECT_EQ(carrousel_->SubpageTotal(), 9u);
  }

  // A bound lowered below what is held removes nothing; it lets sets shrink, not grow.
  carrousel_->SetMaxSubpages(5);
  ASSERT_TRUE(carrousel_->Lock());
  EXPECT_EQ(carrousel_->WritePageSet(MakeSet(0x300, 1), 0x300), TTXCarrousel::kCarrouselFull);
  EXPECT_EQ(carrousel_->WritePageSet(MakeSet(0x100, 2), 0x100), TTXCarrousel::kDone);
  carrousel_->Commit();
  EXPECT_EQ(carrousel_->SubpageTotal(), 5u);
  EXPECT_EQ(carrousel_->SubpageCount(0x200), 3u);
}

TEST_F(CarrouselTest, SetNumberedOtherwiseIsStoredAsRenumberedCopies) {
  const MultiTTXTransmitPage set = MakeSet(0x123, 3);
  Commit(0x456, set);

  MultiTTXTransmitPage read;
  ASSERT_EQ(carrousel_->ReadPageSet(0x456, read), TTXCarrousel::kDone);
  ASSERT_EQ(read.Count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.Subpage(i).PageNumber(), 0x456u);
    EXPECT_EQ(Front(0x456)->Subpage(i).PageNumber(), 0x456u);
    EXPECT_EQ(RowText(read.Subpage(i), 1), "page " + std::to_string(i));
    EXPECT_EQ(set.Subpage(i).PageNumber(), 0x123u);  // the caller's set is untouched
  }
  EXPECT_FALSE(carrousel_->PageExists(0x123));
  EXPECT_TRUE(carrousel_->PageExists(0x456));
}

TEST_F(CarrouselTest, WritesAreSeenByTheTransmissionOnlyAfterCommit) {
  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->WritePageSet(MakeSet(0x150, 1), 0x150), TTXCarrousel::kDone);
  // Readers of page contents see the working table, the transmission the front table.
  EXPECT_EQ(carrousel_->SubpageCount(0x150), 1u);
  EXPECT_FALSE(carrousel_->PageExists(0x150));
  EXPECT_EQ(carrousel_->NextPageAfter(0x100), TTXCarrousel::kNoPage);
  carrousel_->Commit();
  EXPECT_TRUE(carrousel_->PageExists(0x150));
  EXPECT_EQ(carrousel_->NextPageAfter(0x100), 0x150u);
  EXPECT_TRUE(carrousel_->IsCurrentFront());
  ExpectTablesAlike();
}

TEST_F(CarrouselTest, RewriteKeepsTheSubpageOnAirWhenTheNewSetHasIt) {
  struct Case {
    std::size_t new_count;
    std::uint32_t expected_subpage;
  };
  for (const Case c : {Case{4, 3}, Case{6, 3}, Case{3, 0}, Case{1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.new_count << " subpages");
    carrousel_ = std::make_unique<TTXCarrousel>();
    Commit(0x200, MakeSet(0x200, 5, "old"));
    for (int i = 0; i < 3; ++i) Transmit(0x200);  // 0 -> 1 -> 2 -> 3
    ASSERT_EQ(Front(0x200)->CurrentSubpage(), 3u);

    Commit(0x200, MakeSet(0x200, c.new_count, "new"));
    const CarrouselPageSet* entry = Front(0x200);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Count(), c.new_count);
    EXPECT_EQ(entry->CurrentSubpage(), c.expected_subpage);
    EXPECT_EQ(RowText(entry->Subpage(0), 1), "new 0");
    EXPECT_EQ(entry->TransmissionsSinceChange(), 0);
    ExpectTablesAlike();
  }
}

TEST_F(CarrouselTest, CommitOfOtherPagesLeavesPositionsAlone) {
  Commit(0x300, MakeSet(0x300, 4));
  Transmit(0x300);
  Transmit(0x300);
  const CarrouselPageSet* before = Front(0x300);
  Commit(0x301, MakeSet(0x301, 1));
  EXPECT_EQ(Front(0x300), before);  // not copied: it was not changed
  EXPECT_EQ(Front(0x300)->CurrentSubpage(), 2u);
}

TEST_F(CarrouselTest, WriteSubpageReplacesOrAppendsAndRenumbers) {
  Commit(0x210, MakeSet(0x210, 2, "old"));

  TTXTransmitPage page = MakePage(0x777, "replaced");
  page.SetMinSubpageTime(4000);
  page.SetSubcode(0x55);
  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->WriteSubpage(page, 0x210, 1, false), TTXCarrousel::kDone);
  EXPECT_EQ(carrousel_->Changes().back(), (Change{0x210, ChangeKind::kChanged}));
  ASSERT_EQ(carrousel_->WriteSubpage(MakePage(0x210, "appended"), 0x210, 9, true),
            TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->WriteSubpage(MakePage(0x211, "new page"), 0x211, 3, false),
            TTXCarrousel::kDone);
  EXPECT_EQ(carrousel_->Changes().back(), (Change{0x211, ChangeKind::kInserted}));
  carrousel_->Commit();

  MultiTTXTransmitPage set;
  ASSERT_EQ(carrousel_->ReadPageSet(0x210, set), TTXCarrousel::kDone);
  ASSERT_EQ(set.Count(), 3u);
  EXPECT_EQ(RowText(set.Subpage(0), 1), "old 0");
  EXPECT_EQ(RowText(set.Subpage(1), 1), "replaced");
  EXPECT_EQ(RowText(set.Subpage(2), 1), "appended");
  EXPECT_EQ(set.Subpage(1).PageNumber(), 0x210u);
  EXPECT_EQ(set.Subpage(1).MinSubpageTime(), 4000);
  EXPECT_EQ(set.Subpage(0).Subcode(), 1u);  // renumbered by the second write
  EXPECT_EQ(set.Subpage(1).Subcode(), 2u);
  EXPECT_EQ(set.Subpage(2).Subcode(), 3u);
  EXPECT_EQ(carrousel_->SubpageCount(0x211), 1u);
}

TEST_F(CarrouselTest, DeletingSubpagesDownToNoneRemovesThePage) {
  Recorder recorder;
  carrousel_->AddNotify(&recorder);
  Commit(0x220, MakeSet(0x220, 3));
  Commit(0x221, MakeSet(0x221, 1));

  ASSERT_TRUE(carrousel_->Lock());
  EXPECT_EQ(carrousel_->DeleteSubpage(0x220, 3, true), TTXCarrousel::kPageDoesNotExist);
  ASSERT_EQ(carrousel_->DeleteSubpage(0x220, 0, true), TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->DeleteSubpage(0x221, 0, false), TTXCarrousel::kDone);
  carrousel_->Commit();

  const CarrouselPageSet* rest = Front(0x220);
  ASSERT_NE(rest, nullptr);
  ASSERT_EQ(rest->Count(), 2u);
  EXPECT_EQ(RowText(rest->Subpage(0), 1), "page 1");
  EXPECT_EQ(rest->Subpage(0).Subcode(), 1u);
  EXPECT_EQ(rest->Subpage(1).Subcode(), 2u);
  EXPECT_FALSE(carrousel_->PageExists(0x221));
  EXPECT_EQ(carrousel_->NextPageAfter(0x220), TTXCarrousel::kNoPage);
  const std::vector<Change> expected = {{0x220, ChangeKind::kInserted},
                                        {0x221, ChangeKind::kInserted},
                                        {0x220, ChangeKind::kRemoved},
                                        {0x221, ChangeKind::kRemoved}};
  EXPECT_EQ(recorder.seen, expected);
  ExpectTablesAlike();
}

// The next indexes of both tables always name the nearest occupied entry above.
TEST_F(CarrouselTest, NextIndexesFollowInsertionsAndRemovals) {
  std::vector<bool> present(TTXCarrousel::kTableSize, false);
  std::uint32_t seed = 12345;
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(carrousel_->Lock());
    for (int op = 0; op < 20; ++op) {
      seed = seed * 1103515245u + 12345u;
      const std::uint32_t index = (seed >> 8) % 0x7FF;
      const std::uint32_t page = index + 0x100;
      if (!TTXCarrousel::IsValidPageNumber(page)) continue;
      if (present[index]) {
        ASSERT_EQ(carrousel_->DeletePage(page), TTXCarrousel::kDone);
      } else {
        ASSERT_EQ(carrousel_->WritePageSet(MakeSet(page, 1), page), TTXCarrousel::kDone);
      }
      present[index] = !present[index];
    }
    carrousel_->Commit();
    std::uint32_t expected = TTXCarrousel::kNoNextIndex;
    for (std::uint32_t i = TTXCarrousel::kTableSize; i-- > 0;) {
      ASSERT_EQ(carrousel_->FrontTable().NextIndex(i), expected) << "index " << i;
      if (present[i]) expected = i;
    }
  }
  ExpectTablesAlike();
}

TEST_F(CarrouselTest, IteratorWalksInPageOrderAndWraps) {
  using Spec = TTXCarrousel::PageSequenceSpec;
  const Spec all{{{0x100, 0x8FE}}};
  {
    TTXCarrousel::PageIterator empty(*carrousel_, all);
    EXPECT_EQ(empty.Page(), 0u);
    EXPECT_EQ(empty.Next(), 0u);
    EXPECT_EQ(empty.Next(), 0u);
    EXPECT_EQ(empty.Count(), 0u);
  }
  for (std::uint32_t page : {0x8FEu, 0x150u, 0x100u}) Commit(page, MakeSet(page, 1));

  TTXCarrousel::PageIterator pages(*carrousel_, all);
  EXPECT_EQ(pages.Page(), 0x100u);
  std::vector<std::uint32_t> order;
  for (int i = 0; i < 5; ++i) order.push_back(pages.Next());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0x150, 0x8FE, 0x100, 0x150, 0x8FE}));
  EXPECT_EQ(pages.Count(), 3u);

  // Two ranges, the second before the first: range order, then wrap to the first range.
  Commit(0x310, MakeSet(0x310, 1));
  TTXCarrousel::PageIterator ranges(*carrousel_, Spec{{{0x300, 0x3FF}, {0x100, 0x1FF}}});
  EXPECT_EQ(ranges.Page(), 0x310u);
  order.clear();
  for (int i = 0; i < 4; ++i) order.push_back(ranges.Next());
  EXPECT_EQ(order, (std::vector<std::uint32_t>{0x100, 0x150, 0x310, 0x100}));
  EXPECT_EQ(ranges.Count(), 3u);

  // The page it stands on disappears: it goes on with the next one.
  TTXCarrousel::PageIterator after_delete(*carrousel_, all);
  ASSERT_EQ(after_delete.Next(), 0x150u);
  CommitDelete(0x150);
  EXPECT_EQ(after_delete.Next(), 0x310u);

  // An emptied carousel yields none, and a page that comes back is found again.
  for (std::uint32_t page : {0x100u, 0x310u, 0x8FEu}) CommitDelete(page);
  EXPECT_EQ(after_delete.Next(), 0u);
  Commit(0x444, MakeSet(0x444, 1));
  EXPECT_EQ(after_delete.Next(), 0x444u);
  EXPECT_EQ(after_delete.Next(), 0x444u);

  TTXCarrousel::PageIterator none(*carrousel_, Spec{});
  EXPECT_EQ(none.Next(), 0u);
}

TEST_F(CarrouselTest, BusyLockGives1000) {
  Commit(0x100, MakeSet(0x100, 1));
  ASSERT_TRUE(carrousel_->Lock());
  EXPECT_FALSE(carrousel_->Lock());
  // A default timing for a page on air needs the lock for its rewrite.
  EXPECT_EQ(carrousel_->SetDefaultPageTiming({0x100, 5000, -1, -1, -1}),
            TTXCarrousel::kCarrouselInUse);
  carrousel_->Commit();
  EXPECT_TRUE(carrousel_->Lock());
  carrousel_->Abort();
  EXPECT_TRUE(carrousel_->Lock());
  carrousel_->Abort();
}

TEST_F(CarrouselTest, AbortRestoresTheWorkingTableFromTheFront) {
  Recorder recorder;
  carrousel_->AddNotify(&recorder);
  MultiTTXTransmitPage timed = MakeSet(0x200, 2);
  timed.SetMaxTransmitTime(3000);
  Commit(0x100, MakeSet(0x100, 2, "base"));
  Commit(0x200, timed);
  Commit(0x300, MakeSet(0x300, 1, "base"));
  recorder.seen.clear();

  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->WritePageSet(MakeSet(0x100, 5, "changed"), 0x100), TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->DeletePage(0x200), TTXCarrousel::kDone);
  MultiTTXTransmitPage new_timed = MakeSet(0x400, 1);
  new_timed.SetMaxTransmitTime(1000);
  ASSERT_EQ(carrousel_->WritePageSet(new_timed, 0x400), TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->WriteSubpage(MakePage(0x300, "changed"), 0x300, 0, false),
            TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->PrepareRowAdaptiveTransmission(0x300), TTXCarrousel::kDone);
  carrousel_->Abort();

  ExpectTablesAlike();
  EXPECT_TRUE(carrousel_->Changes().empty());
  EXPECT_TRUE(recorder.seen.empty());
  MultiTTXTransmitPage read;
  ASSERT_EQ(carrousel_->ReadPageSet(0x100, read), TTXCarrousel::kDone);
  EXPECT_EQ(read.Count(), 2u);
  EXPECT_EQ(RowText(read.Subpage(0), 1), "base 0");
  EXPECT_EQ(carrousel_->SubpageCount(0x400), 0u);
  EXPECT_EQ(carrousel_->SubpageCount(0x200), 2u);
  const auto timed_list = carrousel_->WorkingTable().TimedList();
  EXPECT_EQ(std::vector<std::uint16_t>(timed_list.begin(), timed_list.end()),
            (std::vector<std::uint16_t>{0x200}));

  // A later commit of another page publishes nothing of the aborted transaction.
  Commit(0x500, MakeSet(0x500, 1));
  EXPECT_FALSE(carrousel_->PageExists(0x400));
  EXPECT_TRUE(carrousel_->PageExists(0x200));
  EXPECT_EQ(Front(0x100)->Count(), 2u);
  EXPECT_EQ(recorder.seen, (std::vector<Change>{{0x500, ChangeKind::kInserted}}));
  ExpectTablesAlike();
}

TEST_F(CarrouselTest, ObserversAreToldEveryChangeInOrderAfterTheLockIsFree) {
  // Locks from inside the notification, as a listener reacting to a change might.
  class Relocker : public TTXCarrousel::CarrouselNotify {
   public:
    explicit Relocker(TTXCarrousel& carrousel) : carrousel_(carrousel) {}
    void PageChanged(std::uint16_t page_number, ChangeKind kind) override {
      seen.push_back({page_number, kind});
      if (!relocked_) {
        relocked_ = true;
        locked_during_notify = carrousel_.Lock();
        changes_when_locked = carrousel_.Changes().size();
        carrousel_.Abort();
      }
    }
    std::vector<Change> seen;
    bool locked_during_notify = false;
    std::size_t changes_when_locked = 99;

   private:
    TTXCarrousel& carrousel_;
    bool relocked_ = false;
  };

  Recorder first;
  Relocker second(*carrousel_);
  carrousel_->AddNotify(&first);
  carrousel_->AddNotify(&second);
  carrousel_->AddNotify(&first);  // once only
  Commit(0x200, MakeSet(0x200, 1));

  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->WritePageSet(MakeSet(0x100, 1), 0x100), TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->WritePageSet(MakeSet(0x100, 2), 0x100), TTXCarrousel::kDone);
  ASSERT_EQ(carrousel_->DeletePage(0x200), TTXCarrousel::kDone);
  carrousel_->Commit();

  const std::vector<Change> expected = {{0x200, ChangeKind::kInserted},
                                        {0x100, ChangeKind::kInserted},
                                        {0x100, ChangeKind::kChanged},
                                        {0x200, ChangeKind::kRemoved}};
  EXPECT_EQ(first.seen, expected);
  EXPECT_EQ(second.seen, expected);
  EXPECT_TRUE(second.locked_during_notify);
  EXPECT_EQ(second.changes_when_locked, 0u);

  carrousel_->RemoveNotify(&first);
  Commit(0x300, MakeSet(0x300, 1));
  EXPECT_EQ(first.seen.size(), 4u);
  EXPECT_EQ(second.seen.size(), 5u);
}

TEST_F(CarrouselTest, DefaultTimingsFillUnspecifiedValues) {
  EXPECT_EQ(carrousel_->SetDefaultPageTiming({0x1FF, 1, 2, 3, 4}),
            TTXCarrousel::kIllegalPageNumber);
  ASSERT_EQ(carrousel_->SetDefaultPageTiming({0x120, 5000, -1, 7000, -1}), TTXCarrousel::kDone);
  EXPECT_EQ(carrousel_->GetDefaultPageTiming(0x120),
            (TTXCarrousel::DefaultPageTiming{0x120, 5000, -1, 7000, -1}));

  MultiTTXTransmitPage own = MakeSet(0x120, 1);
  own.SetMinTransmitTime(100);
  Commit(0x120, own);
  const CarrouselPageSet* entry = Front(0x120);
  EXPECT_EQ(entry->MinTransmitTime(), 100);  // its own value wins
  EXPECT_EQ(entry->DefaultMinSubpageTime(), 7000);
  EXPECT_EQ(entry->MaxTransmitTime(), -1);

  // A new default for a page on air rewrites it: values still -1 take it.
  Recorder recorder;
  carrousel_->AddNotify(&recorder);
  ASSERT_EQ(carrousel_->SetDefaultPageTiming({0x120, 9000, 2000, 8000, -1}), TTXCarrousel::kDone);
  entry = Front(0x120);
  EXPECT_EQ(entry->MinTransmitTime(), 100);
  EXPECT_EQ(entry->MaxTransmitTime(), 2000);
  EXPECT_EQ(entry->DefaultMinSubpageTime(), 7000);
  EXPECT_TRUE(entry->Timed());
  EXPECT_EQ(recorder.seen, (std::vector<Change>{{0x120, ChangeKind::kChanged}}));
  EXPECT_TRUE(carrousel_->IsCurrentFront());
  ExpectTablesAlike();

  // All four -1 removes the entry.
  ASSERT_EQ(carrousel_->SetDefaultPageTiming({0x120, -1, -1, -1, -1}), TTXCarrousel::kDone);
  EXPECT_TRUE(carrousel_->DefaultPageTimings().empty());
  EXPECT_EQ(carrousel_->GetDefaultPageTiming(0x120),
            (TTXCarrousel::DefaultPageTiming{0x120, -1, -1, -1, -1}));
  ASSERT_EQ(carrousel_->SetDefaultPageTiming({0x130, -1, -1, -1, -1}), TTXCarrousel::kDone);
  EXPECT_TRUE(carrousel_->DefaultPageTimings().empty());
}

TEST_F(CarrouselTest, DefaultTimingRewriteKeepsRelativeLinks) {
  TTXTransmitPage page = MakePage(0x320, "links");
  ASSERT_TRUE(page.SetLink(0, PageLink{0x150, 0}));
  std::array<std::uint8_t, 40> x27{};
  const auto stored = page.Packet(27, 0);
  std::copy(stored.begin(), stored.end(), x27.begin());
  x27[37] = 0xC7;  // Hamming code of 9: bit 3 set, the links are relative
  ASSERT_TRUE(page.SetPacket(27, x27));
  ASSERT_TRUE(page.LinkControlFlag());
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  Commit(0x320, set);

  PageLink before;
  ASSERT_TRUE(Front(0x320)->Subpage(0).GetLink(0, before));
  ASSERT_EQ(carrousel_->SetDefaultPageTiming({0x320, 4000, -1, -1, -1}), TTXCarrousel::kDone);
  PageLink after;
  ASSERT_TRUE(Front(0x320)->Subpage(0).GetLink(0, after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(Front(0x320)->MinTransmitTime(), 4000);

  // A reader gets the links converted with the page's magazine (3): 1 ^ 3 = 2.
  TTXTransmitPage read;
  ASSERT_EQ(carrousel_->ReadSubpage(0x320, 0, read), TTXCarrousel::kDone);
  PageLink converted;
  ASSERT_TRUE(read.GetLink(0, converted));
  EXPECT_EQ(converted.page, 0x250u);
}

TEST_F(CarrouselTest, OutOfSequenceServesTheEarliestDueTimedPage) {
  auto timed = [](std::uint32_t page, TimingMs max_transmit) {
    MultiTTXTransmitPage set = MakeSet(page, 2);
    set.SetMaxTransmitTime(max_transmit);
    return set;
  };
  Commit(0x100, MakeSet(0x100, 1));  // never out of sequence
  Commit(0x200, timed(0x200, 5000));
  Commit(0x210, timed(0x210, 2000));
  Commit(0x220, timed(0x220, 2000));  // same deadline as 210, later in the timed list

  TTXTransmitPage out;
  auto take = [&]() -> std::uint32_t {
    TTXCarrousel::ReadGuard table(*carrousel_);
    CarrouselPageSet* entry = carrousel_->TakeOutOfSequencePage(table, clock_.TickCount(), out);
    return entry ? out.PageNumber() : 0;
  };
  EXPECT_EQ(take(), 0u);
  clock_.Advance(1999);
  EXPECT_EQ(take(), 0u);
  clock_.Advance(1);
  EXPECT_EQ(take(), 0x210u);
  EXPECT_EQ(take(), 0x220u);
  EXPECT_EQ(take(), 0u);
  clock_.Advance(3000);  // 5000: 210 and 220 (due at 4000) before 200 (due at 5000)
  EXPECT_EQ(take(), 0x210u);
  EXPECT_EQ(take(), 0x220u);
  EXPECT_EQ(take(), 0x200u);
  EXPECT_FALSE(out.Bit(ControlBit::kInterruptedSequence));  // C9 is the header's business

  // The candidate now is 210 (due at 7000). Once it is no longer timed it must not hold
  // up the others.
  Commit(0x210, MakeSet(0x210, 1));
  clock_.Advance(5000);
  EXPECT_EQ(take(), 0x220u);
  EXPECT_EQ(take(), 0x200u);
  EXPECT_EQ(take(), 0u);

  // A deleted timed page leaves the timed list.
  CommitDelete(0x220);
  const auto list = carrousel_->FrontTable().TimedList();
  EXPECT_EQ(std::vector<std::uint16_t>(list.begin(), list.end()),
            (std::vector<std::uint16_t>{0x200}));
}

TEST_F(CarrouselTest, RowAdaptivePreparationDropsRowsEmptyInBothNeighbours) {
  MultiTTXTransmitPage set;
  TTXTransmitPage first = MakePage(0x400, "first");  // row 1
  first.SetText(2, 0, "two");
  first.SetText(5, 0, "    ");  // present but blank
  TTXTransmitPage second = MakePage(0x400, "second");
  second.SetText(10, 0, "ten");
  set.AppendWithAttributes(first);
  set.AppendWithAttributes(second);
  Commit(0x400, set);

  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->PrepareRowAdaptiveTransmission(0x400), TTXCarrousel::kDone);
  EXPECT_TRUE(carrousel_->Changes().empty());  // the write that asked records the change
  carrousel_->Commit();

  const CarrouselPageSet* entry = Front(0x400);
  ASSERT_NE(entry, nullptr);
  auto present_rows = [](const TTXPacketPage& page) {
    std::vector<int> rows;
    for (int row = 0; row <= 25; ++row) {
      if (page.IsPacketPresent(row)) rows.push_back(row);
    }
    return rows;
  };
  // Each subpage keeps its own visible rows and gets blanks where the other one shows.
  EXPECT_EQ(present_rows(entry->Subpage(0)), (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(present_rows(entry->Subpage(1)), (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(RowText(entry->Subpage(0), 10), "");
  EXPECT_EQ(RowText(entry->Subpage(1), 2), "");
  for (std::size_t i = 0; i < 2; ++i) {
    const TTXTransmitPage& page = entry->Subpage(i);
    EXPECT_TRUE(page.RowAdaptive());
    EXPECT_TRUE(page.Bit(ControlBit::kErasePage));
    EXPECT_TRUE(page.Bit(ControlBit::kUpdateIndicator));
  }
}

TEST_F(CarrouselTest, RowAdaptiveBlanksCarryOddParityOnParityPages) {
  MultiTTXTransmitPage set;
  TTXTransmitPage page = MakePage(0x410, "abc");
  page.SetText(3, 0, "xyz");
  page.AddOddParity();
  TTXTransmitPage other = MakePage(0x410, "abc");
  other.AddOddParity();
  set.AppendWithAttributes(other);
  set.AppendWithAttributes(page);
  Commit(0x410, set);
  ASSERT_TRUE(carrousel_->Lock());
  ASSERT_EQ(carrousel_->PrepareRowAdaptiveTransmission(0x410), TTXCarrousel::kDone);
  carrousel_->Commit();
  const TTXTransmitPage& blanked = Front(0x410)->Subpage(0);
  ASSERT_TRUE(blanked.IsPacketPresent(3));
  for (std::uint8_t byte : blanked.Packet(3)) EXPECT_EQ(byte & 0x7F, 0x20);
  for (std::uint8_t byte : blanked.Packet(3)) EXPECT_EQ(std::popcount(byte) % 2, 1);
}

}  // namespace
}  // namespace pagora
