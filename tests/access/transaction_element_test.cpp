#include "access/transaction_element.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/transaction.h"
#include "access/user_record.h"
#include "base/recording_log_device.h"
#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

constexpr std::uint32_t kInclude = WriteFlags::kInclude;
constexpr std::uint32_t kInterrupt = WriteFlags::kInterrupt;
constexpr std::uint32_t kNotToCarrousel = WriteFlags::kNotToCarrousel;
constexpr std::uint32_t kDontRenumber = WriteFlags::kDontRenumber;
constexpr std::uint32_t kRowAdaptive = WriteFlags::kRowAdaptive;

TTXTransmitPage MakePage(std::uint32_t page_number, const std::string& text) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, text);
  return page;
}

MultiTTXTransmitPage MakeSet(std::uint32_t page_number, std::size_t count) {
  MultiTTXTransmitPage set;
  for (std::size_t i = 0; i < count; ++i) {
    set.AppendWithAttributes(MakePage(page_number, "sub " + std::to_string(i)));
  }
  return set;
}

std::string RowText(const TTXPacketPage& page, int row) {
  auto bytes = page.Packet(row);
  std::string text;
  for (std::uint8_t b : bytes) text.push_back(static_cast<char>(b & 0x7F));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A page whose X/27/0 has the link control flag set and link 0 pointing at `link`.
TTXTransmitPage PageWithLink(std::uint32_t page_number, std::uint32_t link) {
  TTXTransmitPage page = MakePage(page_number, "links");
  EXPECT_TRUE(page.SetLink(0, PageLink{link, 0}));
  std::array<std::uint8_t, 40> x27{};
  const auto stored = page.Packet(27, 0);
  std::copy(stored.begin(), stored.end(), x27.begin());
  x27[37] = 0xD0;  // Hamming code of 8: the link control flag
  EXPECT_TRUE(page.SetPacket(27, x27));
  EXPECT_TRUE(page.LinkControlFlag());
  return page;
}

class TransactionElementTest : public ::testing::Test {
 protected:
  TransactionElementTest() {
    const Sequence all{{0x100, 0x8FE}};
    editor_.can_write_pages = all;
    editor_.can_read_pages = all;
    editor_.can_delete_pages = all;
    editor_.can_set_page_timing_for = all;
    // May write everywhere, but set its own timing only for magazine 1.
    writer_.can_write_pages = all;
    writer_.can_read_pages = all;
    writer_.can_set_page_timing_for = Sequence{{0x100, 0x1FF}};
  }

  // Puts a set on air, numbered, outside the transaction under test.
  void OnAir(std::uint32_t page_number, const MultiTTXTransmitPage& set) {
    MultiTTXTransmitPage numbered(set);
    numbered.NumberSubpages();
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(numbered, page_number), 0);
    carrousel_.Commit();
  }
  TransactionElement& Write(const TTXTransmitPage& page, std::uint32_t page_number,
                            std::uint32_t subpage_index, std::uint32_t flags,
                            const UserRecord* user) {
    return transaction_.Add(std::make_unique<WritePageTransaction>(
                                transaction_, page, page_number, subpage_index, WriteFlags(flags)),
                            user);
  }
  TransactionElement& WriteSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                               std::uint32_t flags, const UserRecord* user) {
    return transaction_.Add(std::make_unique<WritePageSetTransaction>(
                                transaction_, set, page_number, WriteFlags(flags)),
                            user);
  }
  // Commits the transaction, then discards it, as a connection does.
  int CommitAndDiscard() {
    for (std::size_t i = 0; i < transaction_.Count(); ++i) {
      EXPECT_TRUE(transaction_.Element(i).IsReady());
    }
    const int result = transaction_.Commit();
    transaction_.Discard();
    return result;
  }
  std::vector<TTXTransmitPage> Drain() {
    std::vector<TTXTransmitPage> pages;
    TTXTransmitPage out;
    while (queue_.Pop(out)) pages.push_back(out);
    return pages;
  }
  const CarrouselPageSet* Front(std::uint32_t page_number) const {
    return carrousel_.FrontTable().Entry(page_number - 0x100);
  }
  std::vector<std::uint16_t> FrontSubcodes(std::uint32_t page_number) const {
    std::vector<std::uint16_t> subcodes;
    if (const CarrouselPageSet* set = Front(page_number)) {
      for (std::size_t i = 0; i < set->Count(); ++i) subcodes.push_back(set->Subpage(i).Subcode());
    }
    return subcodes;
  }
  std::size_t TimingMessages() const {
    std::size_t count = 0;
    for (const RecordedMessage& m : log_.messages) count += m.id == msg::kUnauthorisedTiming;
    return count;
  }

  ManualClock clock_{0, 5000};
  ScopedClock scoped_{clock_};
  RecordingLogDevice log_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  Transaction transaction_{carrousel_, queue_};
  UserRecord editor_{"Editor"};
  UserRecord writer_{"Writer"};
};

// --- CheckRights -------------------------------------------------------------------------

enum class Kind { kWritePage, kWriteSet, kReadPage, kReadSet, kDeletePage, kDeleteSet };

TEST_F(TransactionElementTest, CheckRightsStepsInOrder) {
  UserRecord nobody{"Nobody"};
  UserRecord reader{"Reader"};
  reader.can_read_pages = Sequence{{0x100, 0x1FE}};
  UserRecord deleter{"Deleter"};
  deleter.can_delete_pages = Sequence{{0x100, 0x1FE}};
  UserRecord all_but_magazine_2{"Some"};
  all_but_magazine_2.can_write_pages = Sequence{{0x100, 0x1FE}, {0x300, 0x8FE}};
  all_but_magazine_2.can_read_pages = all_but_magazine_2.can_write_pages;
  all_but_magazine_2.can_delete_pages = all_but_magazine_2.can_write_pages;

  auto make = [&](Kind kind, std::uint32_t page) -> std::unique_ptr<TransactionElement> {
    switch (kind) {
      case Kind::kWritePage:
        return std::make_unique<WritePageTransaction>(transaction_, MakePage(page, "w"), page, 0,
                                                      WriteFlags(kInclude));
      case Kind::kWriteSet:
        return std::make_unique<WritePageSetTransaction>(transaction_, MakeSet(page, 1), page,
                                                         WriteFlags(kInclude));
      case Kind::kReadPage:
        return std::make_unique<ReadPageTransaction>(carrousel_, page, 0);
      case Kind::kReadSet:
        return std::make_unique<ReadPageSetTransaction>(carrousel_, page);
      case Kind::kDeletePage:
        return std::make_unique<DeletePageTransaction>(carrousel_, page, 0, true);
      case Kind::kDeleteSet:
        return std::make_unique<DeletePageSetTransaction>(carrousel_, page);
    }
    return nullptr;
  };
  const bool is_write[] = {true, true, false, false, false, false};
  const bool is_read[] = {false, false, true, true, false, false};

  for (const Kind kind : {Kind::kWritePage, Kind::kWriteSet, Kind::kReadPage, Kind::kReadSet,
                          Kind::kDeletePage, Kind::kDeleteSet}) {
    const auto k = static_cast<std::size_t>(kind);
    SCOPED_TRACE(testing::Message() << "element kind " << k);
    struct Case {
      std::uint32_t page;
      const UserRecord* user;
      int result;
    };
    const Case cases[] = {
        {0x1FF, nullptr, 1},  // the page number before the logon
        {0x900, nullptr, 1},
        {0x0FE, &editor_, 1},
        {0x100, nullptr, 8},
        {0x100, &nobody, 7},  // logged on without any right
        {0x250, &all_but_magazine_2, 7},
        {0x350, &all_but_magazine_2, 0},
        {0x150, &editor_, 0},
        {0x150, &writer_, is_write[k] || is_read[k] ? 0 : 7},
        {0x150, &reader, is_read[k] ? 0 : 7},
        {0x150, &deleter, !is_write[k] && !is_read[k] ? 0 : 7},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << "page " << c.page << " user "
                                      << (c.user ? c.user->name : "none"));
      EXPECT_EQ(transaction_.Add(make(kind, c.page), c.user).ElementResult(), c.result);
    }
    transaction_.Discard();
  }
  EXPECT_EQ(TimingMessages(), 0u);
}

TEST_F(TransactionElementTest, RightsAreReadAtEveryCheck) {
  EXPECT_EQ(Write(MakePage(0x150, "a"), 0x150, 0, kInclude, &writer_).ElementResult(), 0);
  writer_.can_write_pages = Sequence{{0x200, 0x2FF}};
  EXPECT_EQ(Write(MakePage(0x150, "b"), 0x150, 0, kInclude, &writer_).ElementResult(), 7);
  EXPECT_EQ(Write(MakePage(0x250, "c"), 0x250, 0, kInclude, &writer_).ElementResult(), 0);
}

// --- Timing removal ----------------------------------------------------------------------

TEST_F(TransactionElementTest, PageTimingRemovedWithOneMessage) {
  TTXTransmitPage page = MakePage(0x250, "timed");
  page.SetMinSubpageTime(3000);
  page.SetMaxSubpageTime(9000);

  TransactionElement& element = Write(page, 0x250, 0, kInclude, &writer_);
  EXPECT_EQ(element.ElementResult(), 0);
  const auto& kept = static_cast<const WritePageTransaction&>(element).Page();
  EXPECT_EQ(kept.MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(kept.MaxSubpageTime(), kTimingNotSpecified);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.messages[0].id, msg::kUnauthorisedTiming);
  EXPECT_EQ(log_.messages[0].type, EventType::kWarning);
  EXPECT_EQ(log_.messages[0].category, msg::kCategoryPageUpdates);
  EXPECT_EQ(log_.messages[0].arguments, (std::vector<std::string>{"250", "Writer"}));

  // The write goes on without the timing.
  ASSERT_EQ(CommitAndDiscard(), 0);
  ASSERT_NE(Front(0x250), nullptr);
  EXPECT_EQ(RowText(Front(0x250)->Subpage(0), 1), "timed");
  EXPECT_EQ(Front(0x250)->Subpage(0).MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(Front(0x250)->Subpage(0).MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(TimingMessages(), 1u);
}

TEST_F(TransactionElementTest, TimingKeptWhereTheUserMaySetItOrNoneWasGiven) {
  TTXTransmitPage timed = MakePage(0x150, "timed");
  timed.SetMinSubpageTime(3000);
  // Magazine 1 is in the writer's timing range.
  Write(timed, 0x150, 0, kInclude, &writer_);
  EXPECT_EQ(
      static_cast<const WritePageTransaction&>(transaction_.Element(0)).Page().MinSubpageTime(),
      3000);
  // No timing given: nothing to remove, no message.
  Write(MakePage(0x250, "plain"), 0x250, 0, kInclude, &writer_);
  WriteSet(MakeSet(0x260, 2), 0x260, kInclude, &writer_);
  // A write that fails its check says nothing about timing.
  UserRecord reader{"Reader"};
  reader.can_read_pages = Sequence{{0x100, 0x8FE}};
  Write(timed, 0x250, 0, kInclude, &reader);
  EXPECT_EQ(TimingMessages(), 0u);
  transaction_.Discard();
}

TEST_F(TransactionElementTest, PageSetTimingRemovedWithOneMessage) {
  MultiTTXTransmitPage set = MakeSet(0x250, 3);
  set.SetMinTransmitTime(10000);
  set.SetDefaultMaxSubpageTime(4000);
  set.Subpage(0).SetMaxSubpageTime(2000);
  set.Subpage(2).SetMinSubpageTime(1000);

  TransactionElement& element = WriteSet(set, 0x250, kInclude, &writer_);
  EXPECT_EQ(element.ElementResult(), 0);
  EXPECT_EQ(TimingMessages(), 1u);
  ASSERT_EQ(CommitAndDiscard(), 0);
  const CarrouselPageSet* stored = Front(0x250);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->MinTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(stored->MaxTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(stored->DefaultMinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(stored->DefaultMaxSubpageTime(), kTimingNotSpecified);
  for (std::size_t i = 0; i < stored->Count(); ++i) {
    EXPECT_EQ(stored->Subpage(i).MinSubpageTime(), kTimingNotSpecified);
    EXPECT_EQ(stored->Subpage(i).MaxSubpageTime(), kTimingNotSpecified);
  }
  EXPECT_FALSE(stored->Timed());

  // Only a subpage carries timing: removed too.
  MultiTTXTransmitPage only_subpage = MakeSet(0x260, 2);
  only_subpage.Subpage(1).SetMaxSubpageTime(2000);
  WriteSet(only_subpage, 0x260, kInclude, &writer_);
  EXPECT_EQ(TimingMessages(), 2u);
  // The editor may set timing anywhere.
  WriteSet(set, 0x270, kInclude, &editor_);
  EXPECT_EQ(TimingMessages(), 2u);
  ASSERT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(Front(0x260)->Subpage(1).MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(Front(0x270)->MinTransmitTime(), 10000);
  EXPECT_EQ(Front(0x270)->Subpage(0).MaxSubpageTime(), 2000);
}

// --- Apply of a page write ---------------------------------------------------------------

TEST_F(TransactionElementTest, WrittenPageGetsParityAndItsAddress) {
  TTXTransmitPage seven_bit = MakePage(0x123, "A");
  ASSERT_EQ(seven_bit.Parity(), ParityState::kSevenBit);
  TTXTransmitPage as_delivered = MakePage(0x123, "A");
  as_delivered.SetParity(ParityState::kAsDelivered);

  Write(seven_bit, 0x150, 0, kInclude | kInterrupt, &editor_);
  Write(as_delivered, 0x160, 0, kInclude, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);

  const TTXTransmitPage& odd = Front(0x150)->Subpage(0);
  EXPECT_EQ(odd.PageNumber(), 0x150u);
  EXPECT_EQ(odd.Parity(), ParityState::kOddParity);
  EXPECT_EQ(odd.Packet(1)[0], 0xC1);  // "A" with odd parity
  const TTXTransmitPage& kept = Front(0x160)->Subpage(0);
  EXPECT_EQ(kept.PageNumber(), 0x160u);
  EXPECT_EQ(kept.Parity(), ParityState::kAsDelivered);
  EXPECT_EQ(kept.Packet(1)[0], 0x41);

  // The interrupt copy is the prepared page too, marked as an interrupted sequence.
  const auto queued = Drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].PageNumber(), 0x150u);
  EXPECT_EQ(queued[0].Packet(1)[0], 0xC1);
  EXPECT_TRUE(queued[0].Bit(ControlBit::kInterruptedSequence));
  // C9 marks only the queue's copy.
  EXPECT_FALSE(Front(0x150)->Subpage(0).Bit(ControlBit::kInterruptedSequence));
}

TEST_F(TransactionElementTest, LinksStoredRelativeAndReadBackAsDelivered) {
  Write(PageWithLink(0x320, 0x150), 0x320, 0, kInclude, &editor_);
  TransactionElement& read =
      transaction_.Add(std::make_unique<ReadPageTransaction>(carrousel_, 0x320, 0), &editor_);
  ASSERT_EQ(transaction_.Commit(), 0);

  PageLink on_air;
  ASSERT_TRUE(Front(0x320)->Subpage(0).GetLink(0, on_air));
  EXPECT_EQ(on_air.page, 0x250u);  // magazine 1 relative to 3
  MultiTTXTransmitPage out;
  ASSERT_TRUE(read.TakeReadResult(out));
  PageLink read_back;
  ASSERT_TRUE(out.Subpage(0).GetLink(0, read_back));
  EXPECT_EQ(read_back.page, 0x150u);
  transaction_.Discard();
}

TEST_F(TransactionElementTest, InterruptCopySubcode) {
  struct Case {
    const char* what;
    std::size_t on_air;  // subpages already at the page number
    std::uint32_t index;
    std::uint32_t flags;
    std::uint16_t subcode;
  };
  const Case cases[] = {
      {"new page into the carousel", 0, 0, kInclude | kInterrupt, 0},
      {"replacing the only subpage", 1, 0, kInclude | kInterrupt, 0},
      {"appended to a single page", 1, 4, kInclude | kInterrupt, 0},
      {"into a set of three", 3, 1, kInclude | kInterrupt, 2},
      {"queue only", 0, 0, kInterrupt, 1},
      {"queue only, set on air", 1, 2, kInterrupt, 3},
      {"not to the carousel", 1, 0, kInclude | kInterrupt | kNotToCarrousel, 1},
      {"subcode as delivered", 3, 1, kInclude | kInterrupt | kDontRenumber, 0x47},
      {"as delivered, single", 0, 0, kInclude | kInterrupt | kDontRenumber, 0x47},
  };
  std::uint32_t page_number = 0x300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_number += 0x10;
    if (c.on_air > 0) OnAir(page_number, MakeSet(page_number, c.on_air));
    TTXTransmitPage page = MakePage(page_number, c.what);
    page.SetSubcode(0x47);
    Write(page, page_number, c.index, c.flags, &editor_);
    ASSERT_EQ(CommitAndDiscard(), 0);
    const auto queued = Drain();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].Subcode(), c.subcode);
    EXPECT_EQ(RowText(queued[0], 1), c.what);
  }
  EXPECT_EQ(queue_.Reserved(), 0u);
}

TEST_F(TransactionElementTest, CarrouselInsertionRenumbersUnlessAskedNotTo) {
  OnAir(0x150, MakeSet(0x150, 3));
  ASSERT_EQ(FrontSubcodes(0x150), (std::vector<std::uint16_t>{1, 2, 3}));

  TTXTransmitPage page = MakePage(0x150, "new");
  page.SetSubcode(0x55);
  Write(page, 0x150, 9, kInclude, &editor_);  // beyond the last: appended
  ASSERT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(FrontSubcodes(0x150), (std::vector<std::uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(RowText(Front(0x150)->Subpage(3), 1), "new");

  Write(page, 0x150, 1, kInclude | kDontRenumber, &editor_);  // replaces subpage 1
  ASSERT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(FrontSubcodes(0x150), (std::vector<std::uint16_t>{1, 0x55, 3, 4}));

  // A first page of a new set: a single page gets subcode 0.
  Write(page, 0x160, 3, kInclude, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(FrontSubcodes(0x160), (std::vector<std::uint16_t>{0}));
}

TEST_F(TransactionElementTest, WhereTheFlagsSendAPage) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    bool in_carrousel;
    bool in_queue;
  };
  const Case cases[] = {
      {"include", kInclude, true, false},
      {"include and interrupt", kInclude | kInterrupt, true, true},
      {"interrupt only", kInterrupt, false, true},
      {"interrupt, not to the carousel", kInclude | kInterrupt | kNotToCarrousel, false, true},
      {"not to the carousel", kInclude | kNotToCarrousel, false, false},
      {"no flags", 0, false, false},
      {"ignored bits", WriteFlags::kNoStore | WriteFlags::kDeleteSet | kInclude, true, false},
  };
  std::uint32_t page_number = 0x400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_number += 0x10;
    Write(MakePage(page_number, c.what), page_number, 0, c.flags, &editor_);
    WriteSet(MakeSet(page_number + 1, 2), page_number + 1, c.flags, &editor_);
    ASSERT_EQ(CommitAndDiscard(), 0);
    EXPECT_EQ(Front(page_number) != nullptr, c.in_carrousel);
    EXPECT_EQ(Front(page_number + 1) != nullptr, c.in_carrousel);
    EXPECT_EQ(Drain().size(), c.in_queue ? 3u : 0u);
  }
}

TEST_F(TransactionElementTest, RowAdaptivePreparationWithBit7) {
  TTXTransmitPage page = MakePage(0x150, "only row 1");
  Write(page, 0x150, 0, kInclude | kRowAdaptive, &editor_);
  Write(page, 0x160, 0, kInclude, &editor_);
  WriteSet(MakeSet(0x170, 2), 0x170, kInclude | kRowAdaptive, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);

  const TTXTransmitPage& prepared = Front(0x150)->Subpage(0);
  EXPECT_TRUE(prepared.RowAdaptive());
  EXPECT_TRUE(prepared.Bit(ControlBit::kErasePage));
  EXPECT_TRUE(prepared.Bit(ControlBit::kUpdateIndicator));
  EXPECT_TRUE(prepared.IsPacketPresent(1));
  EXPECT_FALSE(prepared.IsPacketPresent(2));
  EXPECT_FALSE(Front(0x160)->Subpage(0).RowAdaptive());
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(Front(0x170)->Subpage(i).RowAdaptive());

  // Without the carousel there is nothing to prepare.
  Write(page, 0x180, 0, kInterrupt | kRowAdaptive, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);
  const auto queued = Drain();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_FALSE(queued[0].RowAdaptive());
}

// --- Apply of a page-set write -----------------------------------------------------------

TEST_F(TransactionElementTest, WrittenSetIsNumberedAddressedAndQueued) {
  MultiTTXTransmitPage set = MakeSet(0x123, 3);
  for (std::size_t i = 0; i < set.Count(); ++i) {
    set.Subpage(i).SetSubcode(static_cast<std::uint16_t>(0x70 + i));
  }
  set.Subpage(2).SetParity(ParityState::kAsDelivered);
  WriteSet(set, 0x150, kInclude | kInterrupt, &editor_);
  WriteSet(set, 0x160, kInclude | kDontRenumber, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);

  EXPECT_EQ(FrontSubcodes(0x150), (std::vector<std::uint16_t>{1, 2, 3}));
  EXPECT_EQ(FrontSubcodes(0x160), (std::vector<std::uint16_t>{0x70, 0x71, 0x72}));
  const CarrouselPageSet& stored = *Front(0x150);
  for (std::size_t i = 0; i < stored.Count(); ++i) {
    EXPECT_EQ(stored.Subpage(i).PageNumber(), 0x150u);
    EXPECT_EQ(stored.Subpage(i).Parity(),
              i == 2 ? ParityState::kAsDelivered : ParityState::kOddParity);
  }
  const auto queued = Drain();
  ASSERT_EQ(queued.size(), 3u);
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(queued[i].PageNumber(), 0x150u);
    EXPECT_EQ(queued[i].Subcode(), i + 1);
    EXPECT_TRUE(queued[i].Bit(ControlBit::kInterruptedSequence));
  }

  // Links are converted on every page of a set.
  MultiTTXTransmitPage linked;
  linked.AppendWithAttributes(PageWithLink(0x320, 0x150));
  linked.AppendWithAttributes(PageWithLink(0x320, 0x450));
  WriteSet(linked, 0x320, kInclude, &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);
  PageLink link;
  ASSERT_TRUE(Front(0x320)->Subpage(0).GetLink(0, link));
  EXPECT_EQ(link.page, 0x250u);
  ASSERT_TRUE(Front(0x320)->Subpage(1).GetLink(0, link));
  EXPECT_EQ(link.page, 0x750u);
}

TEST_F(TransactionElementTest, EmptySetIntoTheCarrouselGives4) {
  MultiTTXTransmitPage empty;
  TransactionElement& element = WriteSet(empty, 0x150, kInclude | kInterrupt, &editor_);
  EXPECT_EQ(element.ElementResult(), 0);
  EXPECT_TRUE(element.IsReady());
  EXPECT_EQ(CommitAndDiscard(), 4);
  // Into the queue only, an empty set is nothing at all.
  WriteSet(empty, 0x150, kInterrupt, &editor_);
  EXPECT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(queue_.Reserved(), 0u);
}

// --- Reads and deletes -------------------------------------------------------------------

TEST_F(TransactionElementTest, ReadResults) {
  MultiTTXTransmitPage set = MakeSet(0x150, 3);
  set.SetMinTransmitTime(8000);
  set.Subpage(1).SetMinSubpageTime(1500);
  OnAir(0x150, set);

  struct Case {
    const char* what;
    std::function<std::unique_ptr<TransactionElement>()> make;
    int result;
    std::size_t pages;  // delivered
  };
  const Case cases[] = {
      {"subpage 1", [&] { return std::make_unique<ReadPageTransaction>(carrousel_, 0x150, 1); }, 0,
       1},
      {"subpage 3 of 3",
       [&] { return std::make_unique<ReadPageTransaction>(carrousel_, 0x150, 3); }, 3, 0},
      {"missing page", [&] { return std::make_unique<ReadPageTransaction>(carrousel_, 0x160, 0); },
       3, 0},
      {"set", [&] { return std::make_unique<ReadPageSetTransaction>(carrousel_, 0x150); }, 0, 3},
      {"missing set", [&] { return std::make_unique<ReadPageSetTransaction>(carrousel_, 0x160); },
       3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransactionElement& read = transaction_.Add(c.make(), &editor_);
    ASSERT_EQ(read.ElementResult(), 0);
    EXPECT_EQ(transaction_.Commit(), c.result);
    MultiTTXTransmitPage out = MakeSet(0x800, 2);  // replaced, not appended to
    EXPECT_EQ(read.TakeReadResult(out), c.pages > 0);
    if (c.pages > 0) {
      ASSERT_EQ(out.Count(), c.pages);
      EXPECT_EQ(out.PageNumber(), 0x150u);
      EXPECT_EQ(out.Subpage(0).MinSubpageTime(), c.pages == 1 ? 1500 : -1);
      // A single page is delivered with unset set timings, a set with its own.
      EXPECT_EQ(out.MinTransmitTime(), c.pages == 1 ? -1 : 8000);
      EXPECT_EQ(RowText(out.Subpage(0), 1), c.pages == 1 ? "sub 1" : "sub 0");
    } else {
      EXPECT_EQ(out.Count(), 2u);
    }
    transaction_.Discard();
  }
}

TEST_F(TransactionElementTest, Deletes) {
  struct Case {
    const char* what;
    std::uint32_t index;  // the subpage; kWholeSet for the set
    bool renumber;
    int result;
    std::vector<std::uint16_t> subcodes;  // what stays on air
  };
  constexpr std::uint32_t kWholeSet = 0xFFFFFFFF;
  const Case cases[] = {
      {"index 3 of three", 3, true, 3, {1, 2, 3}},
      {"first, renumbered", 0, true, 0, {1, 2}},
      {"first, not renumbered", 0, false, 0, {2, 3}},
      {"the set", kWholeSet, false, 0, {}},
  };
  std::uint32_t page_number = 0x500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page_number += 0x10;
    OnAir(page_number, MakeSet(page_number, 3));
    std::unique_ptr<TransactionElement> element;
    if (c.index == kWholeSet) {
      element = std::make_unique<DeletePageSetTransaction>(carrousel_, page_number);
    } else {
      element =
          std::make_unique<DeletePageTransaction>(carrousel_, page_number, c.index, c.renumber);
    }
    ASSERT_EQ(transaction_.Add(std::move(element), &editor_).ElementResult(), 0);
    EXPECT_EQ(CommitAndDiscard(), c.result);
    EXPECT_EQ(FrontSubcodes(page_number), c.subcodes);
  }

  // The last subpage takes its set with it; a missing set gives 3.
  OnAir(0x600, MakeSet(0x600, 1));
  transaction_.Add(std::make_unique<DeletePageTransaction>(carrousel_, 0x600, 0, true), &editor_);
  ASSERT_EQ(CommitAndDiscard(), 0);
  EXPECT_EQ(Front(0x600), nullptr);
  EXPECT_FALSE(carrousel_.PageExists(0x600));
  transaction_.Add(std::make_unique<DeletePageTransaction>(carrousel_, 0x600, 0, true), &editor_);
  EXPECT_EQ(CommitAndDiscard(), 3);
  transaction_.Add(std::make_unique<DeletePageSetTransaction>(carrousel_, 0x600), &editor_);
  EXPECT_EQ(CommitAndDiscard(), 3);
}

}  // namespace
}  // namespace pagora
