#include "teletext/interleaved_page_transmission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "fake_enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "transmission_fixture.h"

namespace pagora::testing {
namespace {

constexpr int kRowsPerPage = 24;  // rows 1 to 24; the test pages have no X/26/0

// Reads the lines as a decoder in parallel mode would and checks the rules of
// interleaved transmission line by line:
// - every header and filler has C11 clear;
// - a page's rows are its magazine's, come from the field after its header, and are
//   rows 1 to 24 in order; nothing else of the magazine goes between them;
// - a magazine's page ends only with a header of that magazine once all its rows are
//   out (the same header again before any row is harmless: nothing is lost);
// - a filler of a magazine with no page open, or a packet 8/30 or a shared packet, goes
//   out only when no magazine had a packet ready: every magazine that has pages sent its
//   header in this field and has rows due only from the next one;
// - carousel pages of a magazine follow each other in page-number order.
class InterleaveChecker {
 public:
  // magazines_with_pages: those that always have a page to send.
  explicit InterleaveChecker(std::set<int> magazines_with_pages)
      : with_pages_(std::move(magazines_with_pages)) {}

  void Check(const std::vector<SentLine>& sent) {
    for (const SentLine& s : sent) Line(s);
  }

  std::vector<std::string> errors;
  std::vector<SentLine> page_headers;  // in order of transmission
  int spare_lines = 0;                 // fillers, 8/30 and shared packets in spare lines
  int lines = 0;
  int cuts = 0;  // carousel pages cut short by an interrupted page

 private:
  struct Magazine {
    bool open = false;
    std::uint32_t page = 0;
    std::uint32_t header_field = 0;
    int rows = 0;
    SentLine header;
    std::uint32_t last_in_order = 0;  // last carousel page (C9 clear)
    std::uint32_t cut = 0;            // a page cut short, to be sent again next
  };

  void Error(const SentLine& s, const std::string& what) {
    if (errors.size() >= 10) return;
    std::ostringstream out;
    out << "field " << s.field << " line " << s.line << " magazine " << s.magazine << ": " << what;
    errors.push_back(out.str());
  }

  bool NoneReady(std::uint32_t field) const {
    for (int m : with_pages_) {
      const Magazine& mag = magazines_[static_cast<std::size_t>(m)];
      if (!(mag.open && mag.header_field == field && mag.rows == 0)) return false;
    }
    return true;
  }

  void Spare(const SentLine& s) {
    ++spare_lines;
    if (!NoneReady(s.field)) Error(s, "spare line while a magazine had a packet ready");
  }

  void Line(const SentLine& s) {
    ++lines;
    if (s.blank) {
      Error(s, "blank page line");
      return;
    }
    if (s.row == 30) {  // packet 8/30: it may also be forced ahead of page packets
      ++spare_lines;
      return;
    }
    if (s.row == 31) {  // a raw packet of a service sharing the spare capacity
      Spare(s);
      return;
    }
    Magazine& mag = magazines_[static_cast<std::size_t>(s.magazine)];
    if (s.row == 0) {
      if (s.Bit(ControlBit::kMagazineSerial)) Error(s, "C11 set");
      const bool repeat = mag.open && mag.rows == 0 && s.packet == mag.header.packet;
      if (repeat) {
        Spare(s);
        return;
      }
      if (mag.open && mag.rows != kRowsPerPage) {
        // Only an interrupted page may cut a carousel page short, which then comes next.
        if (s.IsPageHeader() && s.Bit(ControlBit::kInterruptedSequence) &&
            !mag.header.Bit(ControlBit::kInterruptedSequence)) {
          mag.cut = mag.page;
          ++cuts;
        } else {
          Error(s, "page " + Hex(mag.page) + " ended after " + std::to_string(mag.rows) + " rows");
        }
      }
      if (s.IsFiller()) {
        if (!mag.open) Spare(s);  // else it closes the magazine's page
        mag.open = false;
        return;
      }
      if (mag.cut != 0 && !s.Bit(ControlBit::kInterruptedSequence)) {
        if (s.PageNumber() != mag.cut) Error(s, "page " + Hex(mag.cut) + " cut and not sent next");
        mag.cut = 0;
      } else if (!s.Bit(ControlBit::kInterruptedSequence)) {
        if (mag.last_in_order != 0 && s.PageNumber() <= mag.last_in_order &&
            !(s.PageNumber() == FirstOf(s.magazine))) {
          Error(s, "page " + Hex(s.PageNumber()) + " after " + Hex(mag.last_in_order));
        }
        mag.last_in_order = s.PageNumber();
      }
      mag.open = true;
      mag.page = s.PageNumber();
      mag.header_field = s.field;
      mag.rows = 0;
      mag.header = s;
      page_headers.push_back(s);
      return;
    }
    if (!mag.open) {
      Error(s, "row " + std::to_string(s.row) + " with no page open");
      return;
    }
    if (s.field == mag.header_field) Error(s, "row in the field of its header");
    if (s.row != mag.rows + 1) {
      Error(s, "row " + std::to_string(s.row) + " after row " + std::to_string(mag.rows));
    }
    char expected[8];
    std::snprintf(expected, sizeof expected, "P%03X", mag.page);
    if (s.text.substr(0, 4) != expected) Error(s, "row of another page: " + s.text.substr(0, 4));
    ++mag.rows;
  }

  std::uint32_t FirstOf(int magazine) const { return first_pages_.at(magazine); }
  static std::string Hex(std::uint32_t v) {
    std::ostringstream out;
    out << std::hex << std::uppercase << v;
    return out.str();
  }

 public:
  // The lowest carousel page of each magazine, where its round starts again.
  std::map<int, std::uint32_t> first_pages_;

 private:
  std::set<int> with_pages_;
  std::array<Magazine, 9> magazines_{};
};

class InterleavedTransmissionTest : public TransmissionFixture {
 protected:
  InterleavedTransmissionTest() { Ptm().SetMode(TransmissionMode::kInterleaved); }

  InterleavedPageTransmission& Interleaved() {
    return static_cast<InterleavedPageTransmission&>(Ptm().Transmission());
  }

  // Writes the pages and returns the checker that knows them.
  InterleaveChecker WritePages(const std::vector<std::uint32_t>& pages) {
    std::set<int> magazines;
    std::map<int, std::uint32_t> first;
    for (std::uint32_t p : pages) {
      Write(MakeSet(p, 1, kRowsPerPage), p);
      const int m = static_cast<int>(p >> 8);
      magazines.insert(m);
      if (!first.contains(m) || p < first[m]) first[m] = p;
    }
    InterleaveChecker checker(magazines);
    checker.first_pages_ = first;
    return checker;
  }

  // Empties the carousel and the interrupt queue for the next case.
  void TearDownCarousel() {
    ASSERT_TRUE(carrousel_.Lock());
    for (std::uint32_t p = 0x100; p <= 0x8FE; ++p) {
      if (carrousel_.PageExists(p)) carrousel_.DeletePage(p);
    }
    carrousel_.Commit();
    TTXTransmitPage page;
    while (queue_.Pop(page)) {
    }
    vbi_.ResetStatistics();
    vbi_.ReleasePending();
  }

  static std::vector<std::uint32_t> Pages(std::uint32_t first, int count) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(first + static_cast<std::uint32_t>(i));
    return out;
  }
};

// Fields between successive headers of each carousel page, by magazine.
std::map<int, std::vector<std::uint32_t>> Cycles(const std::vector<SentLine>& headers) {
  std::map<std::uint32_t, std::uint32_t> last;
  std::map<int, std::vector<std::uint32_t>> cycles;
  for (const SentLine& h : headers) {
    if (h.Bit(ControlBit::kInterruptedSequence)) continue;
    if (last.contains(h.PageNumber())) {
      cycles[h.magazine].push_back(h.field - last[h.PageNumber()]);
    }
    last[h.PageNumber()] = h.field;
  }
  return cycles;
}

double Mean(const std::vector<std::uint32_t>& v) {
  double sum = 0;
  for (std::uint32_t x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

TEST_F(InterleavedTransmissionTest, CarouselMixesFollowTheRulesLineByLine) {
  struct Mix {
    const char* name;
    std::vector<std::uint32_t> pages;
    int interrupted = 0;              // pages waiting in the queue from the start
    std::uint32_t timed_page = 0;     // a page due out of sequence every 300 ms
    bool services = false;            // packet 8/30 and a service sharing the page lines
    double max_spare_share = 1.0;     // share of the lines that may go spare
    double max_cycle_spread = 100.0;  // slowest over fastest magazine cycle
  };
  std::vector<std::uint32_t> eight;
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 4; ++i) eight.push_back(m << 8 | (i * 0x11));
  }
  std::vector<std::uint32_t> large_and_small = Pages(0x100, 40);
  for (std::uint32_t m = 2; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 3; ++i) large_and_small.push_back(m << 8 | (0x20 + i));
  }
  // One magazine alone leaves the rest of each header's field spare: its rows wait
  // for the next field.
  const Mix mixes[] = {
      {"one magazine only", Pages(0x100, 16), 0, 0, false, 0.25, 100},
      {"all eight", eight, 0, 0, false, 0.01, 1.1},
      {"one large and seven small", large_and_small, 0, 0, false, 0.01, 1.1},
      {"interrupted pages waiting", eight, 6, 0, false, 0.01, 1.1},
      {"a timed page due", eight, 0, 0x350, false, 0.01, 100},
      {"packet 8/30 and a shared service", eight, 0, 0, true, 1.0, 100},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    TearDownCarousel();
    Ptm().SetMode(TransmissionMode::kInterleaved);
    std::vector<std::uint32_t> pages = mix.pages;
    if (mix.timed_page != 0) pages.push_back(mix.timed_page);
    InterleaveChecker checker = WritePages(pages);
    if (mix.timed_page != 0) {
      MultiTTXTransmitPage timed = MakeSet(mix.timed_page, 1, kRowsPerPage);
      timed.SetMaxTransmitTime(300);
      Write(timed, mix.timed_page);
    }
    for (int i = 0; i < mix.interrupted; ++i) {
      const auto number = static_cast<std::uint32_t>((i % 8 + 1) << 8 | (0xE0 + i));
      Interrupt(MakePage(number, 0, kRowsPerPage));
    }
    FakeEnhancedPacketHandler* service = nullptr;
    if (mix.services) {
      Ptm().BroadcastService().SetActive(true);
      auto handler =
          std::make_unique<FakeEnhancedPacketHandler>("shared", true, Sequence{}, /*tag=*/3);
      service = handler.get();
      service->waiting = 1000000;
      ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(std::move(handler)));
    }
    const auto lines = RunFields(500);  // 10 s
    checker.Check(lines);
    for (const std::string& e : checker.errors) ADD_FAILURE() << e;

    std::set<std::uint32_t> seen;
    int interrupted = 0;
    int out_of_sequence = 0;
    for (const SentLine& h : checker.page_headers) {
      seen.insert(h.PageNumber());
      if (h.Bit(ControlBit::kInterruptedSequence)) {
        (h.PageNumber() == mix.timed_page ? out_of_sequence : interrupted)++;
      }
    }
    for (std::uint32_t p : pages) EXPECT_TRUE(seen.contains(p)) << std::hex << p;
    EXPECT_EQ(interrupted, mix.interrupted);
    if (mix.timed_page != 0) {
      // Due every 300 ms: about 33 times in 10 s, held up by at most a page of its magazine.
      EXPECT_GE(out_of_sequence, 20);
    }
    EXPECT_LE(checker.spare_lines, static_cast<int>(mix.max_spare_share * checker.lines))
        << checker.spare_lines << " spare of " << checker.lines;
    if (mix.services) {
      EXPECT_GT(service->taken, 0);
      EXPECT_GT(vbi_.Statistics().broadcast_service_packets.Total(), 5u);
      ASSERT_TRUE(vbi_.EnhancedPackets().RemoveHandler("shared"));
      Ptm().BroadcastService().SetActive(false);
    }
    // Each magazine's carousel takes about as long as the others'.
    const auto cycles = Cycles(checker.page_headers);
    double slowest = 0;
    double fastest = 1e9;
    for (const auto& [m, c] : cycles) {
      slowest = std::max(slowest, Mean(c));
      fastest = std::min(fastest, Mean(c));
    }
    EXPECT_LE(slowest, fastest * mix.max_cycle_spread) << slowest << " / " << fastest;
  }
}

TEST_F(InterleavedTransmissionTest, AllEightMagazinesCycleFasterThanSerial) {
  // 32 pages over eight magazines: one header per field at most in serial mode, and two
  // fields per page; interleaved, 16 lines a field carry about 16 / 25 of a page.
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 4; ++i) Write(MakeSet(m << 8 | i, 1, 20), m << 8 | i);
  }
  const auto median_cycle = [&](TransmissionMode mode) {
    Ptm().SetMode(mode);
    RunFields(200);
    std::vector<SentLine> headers;
    for (const SentLine& s : RunFields(600)) {
      if (s.IsPageHeader()) headers.push_back(s);
    }
    std::vector<std::uint32_t> all;
    for (const auto& [m, c] : Cycles(headers)) all.insert(all.end(), c.begin(), c.end());
    std::sort(all.begin(), all.end());
    return all.empty() ? 0u : all[all.size() / 2];
  };
  const std::uint32_t serial = median_cycle(TransmissionMode::kSerial);
  const std::uint32_t interleaved = median_cycle(TransmissionMode::kInterleaved);
  EXPECT_EQ(serial, 64u);  // 32 pages, a header every other field
  EXPECT_LE(interleaved * 10, serial * 8) << interleaved << " fields against " << serial;
}

TEST_F(InterleavedTransmissionTest, InterruptedPageHeaderInTheNextField) {
  // The interrupted page cuts its magazine's page in progress short: its header is in
  // the next field, and the cut page comes again whole next in its magazine.
  std::vector<std::uint32_t> pages;
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 4; ++i) pages.push_back(m << 8 | i);
  }
  InterleaveChecker checker = WritePages(pages);
  std::vector<SentLine> lines = RunFields(37);
  // Commits at every phase of the magazines' pages, of every magazine.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const auto number = static_cast<std::uint32_t>((round % 8 + 1) << 8 | 0xE0 | round);
    Interrupt(MakePage(number, 0, kRowsPerPage));
    bool sent = false;
    for (const SentLine& s : RunField()) {
      lines.push_back(s);
      if (s.IsPageHeader() && s.PageNumber() == number) {
        sent = true;
        EXPECT_TRUE(s.Bit(ControlBit::kInterruptedSequence));
      }
    }
    EXPECT_TRUE(sent);
    const auto more = RunFields(round % 5);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  const auto rest = RunFields(40);
  lines.insert(lines.end(), rest.begin(), rest.end());
  checker.Check(lines);
  for (const std::string& e : checker.errors) ADD_FAILURE() << e;
  EXPECT_GE(checker.cuts, 12);

  // A magazine with no pages of its own (a subtitle page in 8 beside magazines 1 and 2).
  TearDownCarousel();
  Ptm().SetMode(TransmissionMode::kInterleaved);
  WritePages({0x100, 0x101, 0x200, 0x201});
  RunFields(11);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("magazine 8, round " + std::to_string(round));
    Interrupt(MakePage(0x888, round, kRowsPerPage));
    bool sent = false;
    for (const SentLine& s : RunField()) sent |= s.IsPageHeader() && s.PageNumber() == 0x888;
    EXPECT_TRUE(sent);
    RunFields(round % 3 + 2);
  }
}

TEST_F(InterleavedTransmissionTest, EmptyCarouselSendsFillersOfMagazineOne) {
  for (const SentLine& s : RunFields(6)) {
    ASSERT_TRUE(s.IsFiller()) << "line " << s.line;
    EXPECT_EQ(s.magazine, 1);
    EXPECT_EQ(s.subcode, 0x3F7E);
    EXPECT_EQ(s.control_bits, 0);  // C11 clear
    EXPECT_EQ(s.text.substr(0, 4), "P100");
  }
  EXPECT_EQ(vbi_.Statistics().filler_packets.Total(), 96u);
  EXPECT_EQ(vbi_.Statistics().pages.Total(), 0u);
}

TEST_F(InterleavedTransmissionTest, AMagazineLeftWithNothingIsClosedAtOnce) {
  // Page 2A0 alone in magazine 2, with a min transmit time: after its rows, the next
  // packet of magazine 2 is a filler of magazine 2 with the page's header text and
  // national option, so a decoder need not wait for the magazine's next page.
  WritePages(Pages(0x100, 4));
  MultiTTXTransmitPage set = MakeSet(0x2A0, 1, kRowsPerPage);
  set.SetMinTransmitTime(5000);
  set.Subpage(0).SetNationalOption(3);
  Write(set, 0x2A0);
  int rows = -1;  // until the page's header
  bool closed = false;
  for (const SentLine& s : RunFields(400)) {
    if (s.magazine != 2 || closed) continue;
    if (s.IsPageHeader()) {
      EXPECT_EQ(s.PageNumber(), 0x2A0u);
      rows = 0;
    } else if (rows >= 0 && s.row > 0) {
      ++rows;
    } else if (rows >= 0 && s.IsFiller()) {
      EXPECT_EQ(rows, kRowsPerPage);
      EXPECT_EQ(s.text.substr(0, 4), "P2A0");
      ControlBlock control;
      std::copy_n(s.packet.begin() + 2, kControlByteCount, control.bytes.begin());
      EXPECT_EQ(control.NationalOption(), 3);
      closed = true;
    }
  }
  EXPECT_TRUE(closed);
  // The carousel page the stream held is let go of for the main thread to free.
  EXPECT_EQ(Interleaved().PageInProgress(2).PageNumber(), 0x100u);
}

TEST_F(InterleavedTransmissionTest, ChangeRulesAndSettingsHoldPerMagazine) {
  // C4 on the first transmission after a write, C8 until each subpage was shown once;
  // row-adaptive transmission skips the absent rows.
  MultiTTXTransmitPage set;
  for (int s = 0; s < 2; ++s) {
    TTXTransmitPage page = MakePage(0x300, s, 4);
    page.SetBit(ControlBit::kErasePage, true);
    page.SetBit(ControlBit::kUpdateIndicator, true);
    page.SetRowAdaptive(true);
    set.AppendWithAttributes(page);
  }
  Write(set, 0x300);
  WritePages(Pages(0x100, 3));
  Ptm().SetRowAdaptive(true);
  std::vector<SentLine> headers;
  std::vector<int> rows_of_300;
  bool first_seen = false;
  for (const SentLine& s : RunFields(60)) {
    if (s.magazine != 3) continue;
    if (s.IsPageHeader()) {
      headers.push_back(s);
      if (first_seen) rows_of_300.push_back(-1);
      first_seen = true;
    } else if (first_seen && s.row > 0) {
      rows_of_300.push_back(s.row);
    }
  }
  ASSERT_GE(headers.size(), 4u);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(headers[i].Bit(ControlBit::kErasePage), i == 0) << i;
    EXPECT_EQ(headers[i].Bit(ControlBit::kUpdateIndicator), i < 2) << i;
  }
  const std::vector<int> one = {1, 2, 3, 4, -1};
  ASSERT_GE(rows_of_300.size(), 10u);
  EXPECT_TRUE(std::equal(one.begin(), one.end(), rows_of_300.begin()));
}

TEST(InterleaveSwitchTest, ParallelModeInterleavesWhileTheSwitchIsOn) {
  TTXCarrousel carrousel;
  InterruptQueue queue{10};
  VBIManager vbi{carrousel, queue};
  PageTransmissionManager& ptm = vbi.PageTransmission();
  struct Step {
    bool set_switch;  // else SetMode(mode)
    bool on;
    TransmissionMode mode;
    TransmissionMode expected;
  };
  const Step steps[] = {
      {false, false, TransmissionMode::kParallel, TransmissionMode::kParallel},
      {true, true, {}, TransmissionMode::kInterleaved},
      {false, false, TransmissionMode::kSerial, TransmissionMode::kSerial},
      {false, false, TransmissionMode::kParallel, TransmissionMode::kInterleaved},
      {true, false, {}, TransmissionMode::kInterleaved},  // off: stays until the next set
      {false, false, TransmissionMode::kParallel, TransmissionMode::kParallel},
      {false, false, TransmissionMode::kInterleaved, TransmissionMode::kInterleaved},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    if (step.set_switch) {
      ptm.SetInterleaveMagazines(step.on);
    } else {
      ptm.SetMode(step.mode);
    }
    EXPECT_EQ(ptm.Mode(), step.expected) << "step " << i;
    const bool interleaved =
        dynamic_cast<InterleavedPageTransmission*>(&ptm.Transmission()) != nullptr;
    EXPECT_EQ(interleaved, step.expected == TransmissionMode::kInterleaved) << "step " << i;
  }
}

}  // namespace
}  // namespace pagora::testing
