#include "teletext/page_transmission.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "transmission_fixture.h"

namespace pagora::testing {
namespace {

using PageTransmissionTest = TransmissionFixture;

std::vector<SentLine> PageHeaders(const std::vector<SentLine>& lines) {
  std::vector<SentLine> out;
  for (const SentLine& s : lines) {
    if (s.IsPageHeader()) out.push_back(s);
  }
  return out;
}

TEST_F(PageTransmissionTest, EmptyCarouselSendsFillerHeadersOfPageFF) {
  const auto lines = RunFields(10);
  ASSERT_EQ(lines.size(), 160u);
  for (const SentLine& s : lines) {
    ASSERT_TRUE(s.IsFiller()) << "line " << s.line;
    EXPECT_TRUE(s.clock_run_in_ok);
    EXPECT_EQ(s.framing_code, 0x27);
    EXPECT_EQ(s.magazine, 1);
    EXPECT_EQ(s.subcode, 0x3F7E);
    EXPECT_EQ(s.control_bits, ControlBitMask(ControlBit::kMagazineSerial));
    EXPECT_EQ(s.text.substr(0, 4), "P100");
    EXPECT_EQ(s.text.substr(4), std::string(28, ' '));
  }
  const TransmissionStatistics& stats = vbi_.Statistics();
  EXPECT_EQ(stats.filler_packets.Total(), 160u);
  EXPECT_EQ(stats.page_line_packets, 160u);
  EXPECT_EQ(stats.total_slots.Total(), 160u);
  EXPECT_EQ(stats.pages.Total(), 0u);
}

TEST_F(PageTransmissionTest, HeadersOnlyOnLastLinesAndRowsFromTheNextField) {
  for (std::uint32_t p : {0x100u, 0x101u, 0x1A0u, 0x250u, 0x8FDu}) Write(MakeSet(p), p);
  std::vector<std::vector<SentLine>> fields;
  for (int i = 0; i < 200; ++i) fields.push_back(RunField());

  int headers = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    int in_field = 0;
    for (const SentLine& s : fields[f]) {
      if (!s.IsPageHeader()) continue;
      ++headers;
      ++in_field;
      EXPECT_TRUE(s.line == 22 || s.line == 335) << "header on line " << s.line;
      // The page's rows start on the first page line of the next field: rows 1, 2, ...
      // (no X/26/0: the page has none).
      if (f + 1 < fields.size()) {
        const auto& next = fields[f + 1];
        EXPECT_EQ(next[0].line, s.line == 22 ? 320u : 7u);
        EXPECT_EQ(next[0].magazine, s.magazine);
        EXPECT_EQ(next[0].row, 1);
        EXPECT_EQ(next[1].row, 2);
        char expected[16];
        std::snprintf(expected, sizeof expected, "P%03X", s.PageNumber());
        EXPECT_EQ(next[0].text.substr(0, 4), expected);
      }
    }
    EXPECT_LE(in_field, 1) << "field " << f;
  }
  EXPECT_GT(headers, 50);
  // Every page appears, in ascending order across magazines.
  const auto all = PageHeaders(RunFields(40));
  std::set<std::uint32_t> seen;
  for (const SentLine& s : all) seen.insert(s.PageNumber());
  EXPECT_EQ(seen, (std::set<std::uint32_t>{0x100, 0x101, 0x1A0, 0x250, 0x8FD}));
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_TRUE(all[i].PageNumber() > all[i - 1].PageNumber() || all[i].PageNumber() == 0x100);
  }
}

TEST_F(PageTransmissionTest, MinTransmitTimeAloneInTheCarousel) {
  MultiTTXTransmitPage set = MakeSet(0x150);
  set.SetMinTransmitTime(10000);
  Write(set, 0x150);
  const auto lines = RunFields(1600);  // 32 s
  std::vector<std::uint32_t> sent_at;
  int rows = 0;
  for (const SentLine& s : lines) {
    if (s.IsPageHeader()) sent_at.push_back(s.tick);
    if (!s.IsHeader()) ++rows;
  }
  ASSERT_GE(sent_at.size(), 2u);
  for (std::size_t i = 1; i < sent_at.size(); ++i) {
    EXPECT_GE(sent_at[i] - sent_at[i - 1], 10000u);
    EXPECT_LE(sent_at[i] - sent_at[i - 1], 10000u + 2 * kFieldMs);
  }
  // One page's packets per transmission (24 rows); the rest is filler.
  EXPECT_EQ(rows, static_cast<int>(sent_at.size()) * 24);
}

TEST_F(PageTransmissionTest, InterruptedPageCarriesC9AndGoesFirst) {
  for (std::uint32_t p = 0x100; p < 0x110; ++p) Write(MakeSet(p), p);
  RunFields(20);
  Interrupt(MakePage(0x777, 0, 3));
  const auto headers = PageHeaders(RunFields(60));
  int interrupted = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (headers[i].PageNumber() == 0x777) {
      ++interrupted;
      EXPECT_TRUE(headers[i].Bit(ControlBit::kInterruptedSequence));
      EXPECT_EQ(i, 0u) << "the waiting interrupted page is the next header";
    } else {
      EXPECT_FALSE(headers[i].Bit(ControlBit::kInterruptedSequence));
    }
  }
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(vbi_.Statistics().interrupted_pages.Total(), 1u);
}

TEST_F(PageTransmissionTest, InterruptedPageCutsThePageInProgressShortAndItIsSentAgainWhole) {
  // Committed at every phase of the pages in progress, the interrupted page's header is
  // on the last line of the next field; the page it cut short is the next header and
  // goes out whole. An interrupted page in progress is not cut by the next one.
  for (const TransmissionMode mode : {TransmissionMode::kSerial, TransmissionMode::kParallel}) {
    SCOPED_TRACE(mode == TransmissionMode::kSerial ? "serial" : "parallel");
    Ptm().SetMode(mode);
    for (std::uint32_t p : {0x100u, 0x101u, 0x102u, 0x400u, 0x401u}) Write(MakeSet(p), p);
    std::vector<SentLine> lines = RunFields(7);
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      const auto number = static_cast<std::uint32_t>((round % 2 == 0 ? 0x1E0 : 0x4E0) | round);
      Interrupt(MakePage(number, 0, 24));
      if (round % 4 == 3) Interrupt(MakePage(number + 0x10, 0, 24));  // two in a row
      const auto field = RunField();
      lines.insert(lines.end(), field.begin(), field.end());
      ASSERT_FALSE(field.empty());
      EXPECT_TRUE(field.back().IsPageHeader() && field.back().PageNumber() == number)
          << "the interrupted header is on the last line of the next field";
      const auto more = RunFields(3 + round % 3);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    const auto rest = RunFields(20);
    lines.insert(lines.end(), rest.begin(), rest.end());

    // Serial or parallel, one page at a time is in progress here (parallel closes a
    // magazine before another starts): every row follows the header of its page.
    std::uint32_t open = 0;
    bool open_interrupted = false;
    int rows = 0;
    std::uint32_t cut = 0;
    int cuts = 0;
    for (const SentLine& s : lines) {
      if (s.IsPageHeader()) {
        const bool interrupted = s.Bit(ControlBit::kInterruptedSequence);
        if (open != 0 && rows != 24) {
          EXPECT_TRUE(interrupted && !open_interrupted)
              << std::hex << open << " ended after " << std::dec << rows << " rows by " << std::hex
              << s.PageNumber();
          cut = open;
          ++cuts;
        } else if (cut != 0 && !interrupted) {
          EXPECT_EQ(s.PageNumber(), cut) << "the page cut short comes next";
          cut = 0;
        }
        open = s.PageNumber();
        open_interrupted = interrupted;
        rows = 0;
      } else if (s.IsFiller()) {
        if (mode == TransmissionMode::kSerial) open = 0;
      } else if (!s.blank && s.row >= 1 && s.row <= 24) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "P%03X", open);
        EXPECT_EQ(s.text.substr(0, 4), expected);
        EXPECT_EQ(s.row, rows + 1);
        ++rows;
      }
    }
    EXPECT_GE(cuts, 4);
    EXPECT_EQ(vbi_.Statistics().interrupted_pages.Total(), 15u);
    vbi_.ResetStatistics();
    vbi_.ReleasePending();
  }
}

TEST_F(PageTransmissionTest, AnInterruptedPageInProgressGivesWayOnlyToItsNewVersion) {
  // The next subtitle on a page cuts the one still in progress; another interrupted
  // page of its magazine waits for it.
  for (const TransmissionMode mode : {TransmissionMode::kSerial, TransmissionMode::kInterleaved}) {
    SCOPED_TRACE(mode == TransmissionMode::kSerial ? "serial" : "interleaved");
    Ptm().SetMode(mode);
    Write(MakeSet(0x100), 0x100);
    Write(MakeSet(0x101), 0x101);
    std::vector<SentLine> sent = RunFields(3);
    const auto headers_in_next_field = [&] {
      std::vector<SentLine> headers;
      for (const SentLine& s : RunField()) {
        sent.push_back(s);
        if (s.IsPageHeader()) headers.push_back(s);
      }
      return headers;
    };
    const auto has = [](const std::vector<SentLine>& headers, std::uint32_t page, int subcode) {
      return std::any_of(headers.begin(), headers.end(), [&](const SentLine& h) {
        return h.PageNumber() == page && h.subcode == subcode;
      });
    };
    Interrupt(MakePage(0x888, 1, 24));
    EXPECT_TRUE(has(headers_in_next_field(), 0x888, 1));
    Interrupt(MakePage(0x888, 2, 24));
    EXPECT_TRUE(has(headers_in_next_field(), 0x888, 2)) << "the new subtitle cuts in";
    Interrupt(MakePage(0x877, 1, 24));
    EXPECT_FALSE(has(headers_in_next_field(), 0x877, 1)) << "another page waits";
    bool other = false;
    for (int i = 0; i < 6 && !other; ++i) other = has(headers_in_next_field(), 0x877, 1);
    EXPECT_TRUE(other);
    for (int i = 0; i < 8; ++i) headers_in_next_field();
    vbi_.ReleasePending();
    if (mode != TransmissionMode::kSerial) continue;  // magazine 8 cuts nothing of 1 there
    // The carousel page the first subtitle cut is the first carousel header after the
    // interrupted pages.
    std::uint32_t cut = 0;
    std::uint32_t open = 0;
    int rows = 0;
    bool checked = false;
    for (const SentLine& s : sent) {
      if (s.IsPageHeader()) {
        const bool interrupted = s.Bit(ControlBit::kInterruptedSequence);
        if (interrupted && cut == 0 && open != 0 && rows < 24) cut = open;
        if (!interrupted && cut != 0 && !checked) {
          EXPECT_EQ(s.PageNumber(), cut);
          checked = true;
        }
        open = interrupted ? 0 : s.PageNumber();
        rows = 0;
      } else if (!s.blank && s.row >= 1 && s.row <= 24) {
        ++rows;
      }
    }
    EXPECT_NE(cut, 0u);
    EXPECT_TRUE(checked);
  }
}

TEST_F(PageTransmissionTest, ACutPageIsNotSentAgainWhenSupersededOrHeld) {
  // Page 888 in progress is cut by an interrupted page: by a new 888 (its new version)
  // or while a live subtitle holds 888, the carousel's 888 does not come back after it.
  struct Case {
    const char* name;
    std::uint32_t interrupted;
    bool held;
  };
  const Case cases[] = {
      {"a new version of the page", 0x888, false},
      {"a subtitle on the page", 0x888, true},
      {"another page while the page is held", 0x777, true},
  };
  for (const bool interleaved : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(interleaved ? "interleaved, " : "serial, ") + c.name);
      Ptm().SetMode(interleaved ? TransmissionMode::kInterleaved : TransmissionMode::kSerial);
      for (std::uint32_t p : {0x800u, 0x888u}) Write(MakeSet(p), p);
      carrousel_.SetHeld(0x888, false);
      bool in_progress = false;
      for (int i = 0; i < 40 && !in_progress; ++i) {
        for (const SentLine& s : RunField())
          in_progress |= s.IsPageHeader() && s.PageNumber() == 0x888;
      }
      ASSERT_TRUE(in_progress);
      carrousel_.SetHeld(0x888, c.held);
      Interrupt(MakePage(c.interrupted, 5, 24));
      const auto headers = PageHeaders(RunFields(30));
      std::size_t at = 0;
      while (at < headers.size() && !headers[at].Bit(ControlBit::kInterruptedSequence)) ++at;
      ASSERT_LT(at + 1, headers.size());
      EXPECT_EQ(headers[at].PageNumber(), c.interrupted);
      EXPECT_NE(headers[at + 1].PageNumber(), 0x888u) << "the carousel's 888 came back at once";
      if (c.held) {
        for (const SentLine& h : headers) {
          if (!h.Bit(ControlBit::kInterruptedSequence)) {
            EXPECT_NE(h.PageNumber(), 0x888u);
          }
        }
      }
      carrousel_.SetHeld(0x888, false);
      vbi_.ReleasePending();
    }
  }
}

TEST_F(PageTransmissionTest, AHeldPageIsNotSentFromTheCarouselUntilReleased) {
  for (const bool interleaved : {false, true}) {
    SCOPED_TRACE(interleaved ? "interleaved magazines" : "serial");
    Ptm().SetInterleaveMagazines(interleaved);
    for (std::uint32_t p : {0x100u, 0x101u, 0x888u}) Write(MakeSet(p, 1, 3), p);
    carrousel_.SetHeld(0x888, true);  // a live subtitle owns 888
    std::set<std::uint32_t> sent;
    for (const auto& h : PageHeaders(RunFields(80))) sent.insert(h.PageNumber());
    EXPECT_EQ(sent, (std::set<std::uint32_t>{0x100, 0x101}));
    // Its own subtitle page still goes out through the interrupt queue.
    Interrupt(MakePage(0x888, 0, 2));
    sent.clear();
    for (const auto& h : PageHeaders(RunFields(20))) sent.insert(h.PageNumber());
    EXPECT_EQ(sent.count(0x888), 1u);
    carrousel_.SetHeld(0x888, false);
    sent.clear();
    for (const auto& h : PageHeaders(RunFields(80))) sent.insert(h.PageNumber());
    EXPECT_EQ(sent.count(0x888), 1u) << "back on air once released";
  }
  EXPECT_FALSE(carrousel_.IsHeld(0x99));  // outside the page numbers: never held
  carrousel_.SetHeld(0x900, true);
  EXPECT_FALSE(carrousel_.IsHeld(0x900));
}

TEST_F(PageTransmissionTest, InterruptedShareHoldsToItsRatio) {
  for (std::uint32_t p = 0x100; p < 0x110; ++p) Write(MakeSet(p, 1, 2), p);
  ASSERT_TRUE(Ptm().SetInterruptedPercent(50));
  EXPECT_DOUBLE_EQ(Ptm().InterruptedPercent(), 50.0);
  EXPECT_FALSE(Ptm().SetInterruptedPercent(101));
  EXPECT_FALSE(Ptm().SetInterruptedPercent(-1));
  for (int i = 0; i < 10; ++i) Interrupt(MakePage(0x700 + static_cast<std::uint32_t>(i), 0, 2));
  const auto headers = PageHeaders(RunFields(40));
  ASSERT_GE(headers.size(), 16u);
  // Half of the headers: interrupted and carousel pages alternate.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(headers[i].Bit(ControlBit::kInterruptedSequence), i % 2 == 0) << i;
  }
}

TEST_F(PageTransmissionTest, OutOfSequenceRatioZeroKeepsTimedPagesInOrder) {
  for (std::uint32_t p = 0x100; p < 0x140; ++p) Write(MakeSet(p, 1, 4), p);
  MultiTTXTransmitPage timed = MakeSet(0x300, 1, 4);
  timed.SetMaxTransmitTime(300);
  Write(timed, 0x300);

  // With the default share, the timed page jumps the queue flagged as out of sequence.
  auto headers = PageHeaders(RunFields(400));
  int oos = 0;
  for (const SentLine& s : headers) {
    if (s.PageNumber() == 0x300 && s.Bit(ControlBit::kInterruptedSequence)) ++oos;
    if (s.PageNumber() != 0x300) {
      EXPECT_FALSE(s.Bit(ControlBit::kInterruptedSequence));
    }
  }
  EXPECT_GT(oos, 5);
  EXPECT_GT(vbi_.Statistics().out_of_sequence_pages.Total(), 5u);

  ASSERT_TRUE(Ptm().SetOutOfSequencePercent(0));
  EXPECT_DOUBLE_EQ(Ptm().OutOfSequencePercent(), 0.0);
  vbi_.ResetStatistics();
  headers = PageHeaders(RunFields(400));
  int in_order = 0;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_FALSE(headers[i].Bit(ControlBit::kInterruptedSequence));
    if (headers[i].PageNumber() == 0x300) {
      ++in_order;
      // Between 13F and 100 in the page-number order.
      if (i > 0) {
        EXPECT_EQ(headers[i - 1].PageNumber(), 0x13Fu);
      }
    }
  }
  EXPECT_GE(in_order, 1);
  EXPECT_EQ(vbi_.Statistics().out_of_sequence_pages.Total(), 0u);
}

TEST_F(PageTransmissionTest, EraseAndUpdateBitsAfterARewrite) {
  // C4 goes out on the first transmission after a write only; C8 on every header until
  // each subpage has been shown once. With a min subpage time the subpage shown first is
  // held for several headers, and so is the last one of the round.
  struct Case {
    int subpages;
    TimingMs min_subpage_ms;
    std::size_t headers_with_c8;
  };
  const Case cases[] = {{1, kTimingNotSpecified, 1},
                        {2, kTimingNotSpecified, 2},
                        {3, kTimingNotSpecified, 3},
                        {2, 50, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.subpages << " subpages, min " << c.min_subpage_ms);
    MultiTTXTransmitPage set;
    for (int s = 0; s < c.subpages; ++s) {
      TTXTransmitPage page = MakePage(0x200, s, 2);
      page.SetBit(ControlBit::kErasePage, true);
      page.SetBit(ControlBit::kUpdateIndicator, true);
      page.SetMinSubpageTime(c.min_subpage_ms);
      set.AppendWithAttributes(page);
    }
    // Written twice: the rewrite starts the round again.
    for (int write = 0; write < 2; ++write) {
      Write(set, 0x200);
      const auto headers = PageHeaders(RunFields(40));
      ASSERT_GE(headers.size(), c.headers_with_c8 + 3);
      for (std::size_t i = 0; i < headers.size(); ++i) {
        EXPECT_EQ(headers[i].Bit(ControlBit::kErasePage), i == 0) << "header " << i;
        EXPECT_EQ(headers[i].Bit(ControlBit::kUpdateIndicator), i < c.headers_with_c8)
            << "header " << i << " subcode " << headers[i].subcode;
      }
    }
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.DeletePage(0x200), TTXCarrousel::kDone);
    carrousel_.Commit();
  }
}

TEST_F(PageTransmissionTest, RenumberedLongSetGoesOutWithDistinctSubcodes) {
  // 99 subpages, then a hundredth appended with renumbering: the subcodes a decoder reads
  // from the headers must tell all hundred apart.
  Write(MakeSet(0x300, 99, 1), 0x300);
  ASSERT_TRUE(carrousel_.Lock());
  ASSERT_EQ(carrousel_.WriteSubpage(MakePage(0x300, 99, 1), 0x300, 99, true), TTXCarrousel::kDone);
  carrousel_.Commit();
  std::set<std::uint16_t> subcodes;
  std::size_t headers = 0;
  for (int field = 0; field < 400 && headers < 100; ++field) {
    for (const SentLine& s : PageHeaders(RunField())) {
      ++headers;
      EXPECT_TRUE(subcodes.insert(s.subcode).second) << "subcode " << std::hex << s.subcode;
    }
  }
  EXPECT_EQ(headers, 100u);
  EXPECT_EQ(subcodes.size(), 100u);
}

TEST_F(PageTransmissionTest, ParallelModeClearsC11InEveryHeader) {
  Write(MakeSet(0x100, 2, 3), 0x100);
  auto serial = RunFields(20);
  for (const SentLine& s : serial) {
    if (s.IsHeader()) {
      EXPECT_TRUE(s.Bit(ControlBit::kMagazineSerial));
    }
  }
  Ptm().SetMode(TransmissionMode::kParallel);
  EXPECT_EQ(Ptm().Mode(), TransmissionMode::kParallel);
  const auto lines = RunFields(20);
  int headers = 0;
  int fillers = 0;
  for (const SentLine& s : lines) {
    if (!s.IsHeader()) continue;
    EXPECT_FALSE(s.Bit(ControlBit::kMagazineSerial)) << "line " << s.line;
    (s.IsFiller() ? fillers : headers)++;
  }
  EXPECT_GT(headers, 0);
  EXPECT_GT(fillers, 0);
}

std::uint8_t NationalOption(const SentLine& header) {
  ControlBlock control;
  std::copy_n(header.packet.begin() + 2, kControlByteCount, control.bytes.begin());
  return control.NationalOption();
}

TEST_F(PageTransmissionTest, ParallelModeClosesEachPageWithAHeaderOfItsMagazine) {
  // A header ends only the page of its own magazine: after a page's rows, the next
  // header on air, whatever it is, must be of that magazine, and a filler there carries
  // the page's national option. Sent row-adaptive, 15 rows end on the line before the
  // last, where the next page's header goes; 4 rows leave fillers in the field; the
  // interrupted page comes from a magazine of its own.
  struct Page {
    std::uint32_t number;
    int rows;
    std::uint8_t national_option;
  };
  const Page pages[] = {{0x100, 15, 5}, {0x200, 15, 2}, {0x2A0, 4, 0}, {0x310, 15, 1}};
  for (const Page& p : pages) {
    MultiTTXTransmitPage set = MakeSet(p.number, 1, p.rows);
    set.Subpage(0).SetNationalOption(p.national_option);
    set.Subpage(0).SetRowAdaptive(true);
    Write(set, p.number);
  }
  Ptm().SetMode(TransmissionMode::kParallel);
  Ptm().SetRowAdaptive(true);
  TTXTransmitPage interrupted = MakePage(0x455, 0, 15);
  interrupted.SetNationalOption(6);
  interrupted.SetRowAdaptive(true);

  std::map<std::uint32_t, int> closed;  // page number -> closing headers seen
  const SentLine* open = nullptr;       // the page header whose page is not closed yet
  std::vector<SentLine> lines;
  for (int round = 0; round < 3; ++round) {
    Interrupt(interrupted);
    const auto more = RunFields(60);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  int fillers_closing = 0;
  for (const SentLine& s : lines) {
    if (!s.IsHeader()) continue;
    if (open != nullptr) {
      EXPECT_EQ(s.magazine, open->magazine)
          << "page " << std::hex << open->PageNumber() << " left open by " << s.PageNumber();
      if (s.IsFiller()) {
        EXPECT_EQ(NationalOption(s), NationalOption(*open)) << std::hex << open->PageNumber();
        char text[8];
        std::snprintf(text, sizeof text, "P%03X", open->PageNumber());
        EXPECT_EQ(s.text.substr(0, 4), text);  // the header text of the page it closes
        ++fillers_closing;
      }
      ++closed[open->PageNumber()];
    }
    open = s.IsPageHeader() ? &s : nullptr;
  }
  for (std::uint32_t p : {0x100u, 0x200u, 0x2A0u, 0x310u, 0x455u}) {
    EXPECT_GE(closed[p], 1) << std::hex << p;
  }
  EXPECT_GT(fillers_closing, 0);
}

TEST_F(PageTransmissionTest, ModeSwitchDropsSettingsAndPageInProgress) {
  Write(MakeSet(0x100), 0x100);
  ASSERT_TRUE(Ptm().SetInterruptedPercent(25));
  Ptm().SetRowAdaptive(true);
  RunField();  // header on line 22
  Ptm().SetMode(TransmissionMode::kSerial);
  EXPECT_DOUBLE_EQ(Ptm().InterruptedPercent(), 100.0);
  EXPECT_FALSE(Ptm().RowAdaptive());
  // No rows of the dropped page follow.
  const auto next = RunField();
  for (const SentLine& s : next) EXPECT_TRUE(s.IsHeader()) << s.line;
}

TEST_F(PageTransmissionTest, RowAdaptiveSkipsAbsentRows) {
  TTXTransmitPage page = MakePage(0x400, 0, 4);  // rows 1-4 only
  page.SetRowAdaptive(true);
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  Write(set, 0x400);

  const auto rows_of_one_transmission = [&] {
    std::vector<int> rows;
    bool started = false;
    for (int f = 0; f < 8; ++f) {
      for (const SentLine& s : RunField()) {
        if (s.IsPageHeader()) {
          if (started) return rows;
          started = true;
        } else if (started && !s.IsHeader()) {
          rows.push_back(s.row);
        }
      }
    }
    return rows;
  };

  Ptm().SetRowAdaptive(true);
  EXPECT_EQ(rows_of_one_transmission(), (std::vector<int>{1, 2, 3, 4}));

  Ptm().SetRowAdaptive(false);
  std::vector<int> all_rows;  // no X/26/0: the page has none
  for (int r = 1; r <= 24; ++r) all_rows.push_back(r);
  RunFields(4);  // finish the transmission in progress
  EXPECT_EQ(rows_of_one_transmission(), all_rows);
}

TEST_F(PageTransmissionTest, EveryExtensionPacketThePageHoldsGoesOnAir) {
  // Row and designation code of each packet between two headers of the page.
  using Packet = std::pair<int, int>;
  TTXTransmitPage page = MakePage(0x500, 0, 2);
  const std::vector<Packet> extensions = {{28, 15}, {26, 3}, {27, 4}, {28, 2}, {27, 5}, {28, 0}};
  for (const auto& [row, code] : extensions) {
    PacketData bytes;
    bytes.fill(0x15);
    bytes[0] = Hamming84Nibble(static_cast<unsigned>(code));
    ASSERT_TRUE(page.SetPacket(row, bytes));
  }
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  Write(set, 0x500);

  std::vector<Packet> sent;
  int headers = 0;
  for (int f = 0; f < 10 && headers < 2; ++f) {
    for (const SentLine& s : RunField()) {
      if (s.IsPageHeader()) ++headers;
      if (headers == 1 && !s.IsHeader()) sent.push_back({s.row, Hamming84Decode(s.packet[2])});
    }
  }
  const std::vector<Packet> expected = {{27, 4}, {27, 5}, {28, 0}, {28, 2}, {28, 15}, {26, 3}};
  ASSERT_EQ(sent.size(), expected.size() + 24u);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], expected[i]) << i;
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(sent[static_cast<std::size_t>(5 + row)].first, row);
}

TEST_F(PageTransmissionTest, TimePlaceholdersFilledOnAirOnly) {
  TTXTransmitPage page = MakePage(0x123, 0, 2);
  const std::uint8_t placeholder[] = {0x9B, 'W', '0', '2'};
  page.SetText(1, 10, std::span<const std::uint8_t>(placeholder));
  page.AddOddParity();
  page.SetClockMode(TTXTransmitPage::kClockNoPlaceholder);  // the carousel makes it 2
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  Write(set, 0x123);

  std::string row1;
  for (const SentLine& s : RunFields(4)) {
    if (s.row == 1 && s.magazine == 1) row1 = s.text;
  }
  // 13:15 UTC plus one hour.
  EXPECT_EQ(row1.substr(10, 5), "14:15");
  TTXTransmitPage stored;
  ASSERT_EQ(carrousel_.ReadSubpage(0x123, 0, stored), TTXCarrousel::kDone);
  EXPECT_EQ(stored.Packet(1)[10], 0x9B);
}

TEST_F(PageTransmissionTest, BroadcastServicePacketInSpareCapacity) {
  Write(MakeSet(0x100), 0x100);
  BroadcastServiceGenerator& bsg = Ptm().BroadcastService();
  ASSERT_TRUE(bsg.SetMinInterval(200));
  bsg.SetActive(true);
  const auto lines = RunFields(200);  // 4 s
  std::vector<std::uint32_t> at;
  for (const SentLine& s : lines) {
    if (s.IsPacket830()) at.push_back(s.tick);
  }
  ASSERT_GE(at.size(), 10u);
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 200u);
    EXPECT_LE(at[i] - at[i - 1], 200u + 4 * kFieldMs);  // spare lines come every few fields
  }
  const TransmissionStatistics& stats = vbi_.Statistics();
  EXPECT_EQ(stats.broadcast_service_packets.Total(), at.size());
  EXPECT_EQ(stats.broadcast_service_forced.Total(), 0u);
}

// 13 page lines per field and pages of 25 packets after the header (X/26/0 and 24 rows):
// the rows end on the line before the last, where the next header goes, so there is no
// spare capacity and the packet 8/30 can only go out forced.
class FullPageLinesTest : public TransmissionFixture {
 protected:
  FullPageLinesTest() : TransmissionFixture("7-19,320-332") {}
};

TEST_F(FullPageLinesTest, BroadcastServicePacketForcedAheadOfRows) {
  PacketData x26;
  x26.fill(Hamming84Nibble(0));
  for (std::uint32_t p = 0x100; p < 0x120; ++p) {
    MultiTTXTransmitPage set = MakeSet(p);
    ASSERT_TRUE(set.Subpage(0).SetPacket(26, x26));
    Write(set, p);
  }
  BroadcastServiceGenerator& bsg = Ptm().BroadcastService();
  bsg.SetActive(true);
  const auto lines = RunFields(300);  // 6 s
  std::vector<std::uint32_t> at;
  std::vector<int> rows;  // rows between two headers
  int fillers = 0;
  for (const SentLine& s : lines) {
    if (s.IsFiller()) {
      ++fillers;
    } else if (s.IsPacket830()) {
      at.push_back(s.tick);
    } else if (s.IsPageHeader()) {
      if (!rows.empty()) {
        // No row is lost for the packet 8/30: the page's rows only move on by a line.
        std::vector<int> expected = {26};
        for (int r = 1; r <= 24; ++r) expected.push_back(r);
        EXPECT_EQ(rows, expected);
      }
      rows.clear();
    } else {
      rows.push_back(s.row);
    }
  }
  ASSERT_GE(at.size(), 5u);
  for (std::size_t i = 1; i < at.size(); ++i) {
    EXPECT_GE(at[i] - at[i - 1], 1000u);
    EXPECT_LE(at[i] - at[i - 1], 1000u + kFieldMs);
  }
  // All but the first, which found the spare lines before the first header.
  EXPECT_EQ(vbi_.Statistics().broadcast_service_forced.Total(), at.size() - 1);
  // Fillers only before the first header and in the field after each forced packet,
  // whose displaced row took the line of the next header.
  EXPECT_LE(fillers, static_cast<int>(at.size() + 1) * 13);
}

}  // namespace
}  // namespace pagora::testing
