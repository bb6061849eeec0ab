// The page transmission while a commit runs on another thread: fields filled in the
// window in which the transmission reads the working table.
#include "teletext/page_transmission.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "transmission_fixture.h"

namespace pagora::testing {
namespace {

using PageTransmissionCommitTest = TransmissionFixture;

// Headers of pages, counted per page number: all of them, and those with C4 and with C8.
struct HeaderCounts {
  std::map<std::uint32_t, int> all, erase, update;
  void Add(const std::vector<SentLine>& lines) {
    for (const SentLine& s : lines) {
      if (!s.IsPageHeader()) continue;
      ++all[s.PageNumber()];
      if (s.Bit(ControlBit::kErasePage)) ++erase[s.PageNumber()];
      if (s.Bit(ControlBit::kUpdateIndicator)) ++update[s.PageNumber()];
    }
  }
};

TEST_F(PageTransmissionCommitTest, PagesOnAirKeepTheirStateWhileAnotherPageIsCommitted) {
  // Pages written with C4 and C8 send C4 once and C8 for one round after their write,
  // however many commits of other pages run meanwhile.
  const auto marked = [](std::uint32_t page_number, int subpages) {
    MultiTTXTransmitPage set = MakeSet(page_number, subpages, 2);
    for (std::size_t i = 0; i < set.Count(); ++i) {
      set.Subpage(i).SetBit(ControlBit::kErasePage, true);
      set.Subpage(i).SetBit(ControlBit::kUpdateIndicator, true);
    }
    return set;
  };
  for (const TransmissionMode mode : {TransmissionMode::kSerial, TransmissionMode::kInterleaved}) {
    SCOPED_TRACE(mode == TransmissionMode::kSerial ? "serial" : "interleaved");
    Ptm().SetMode(mode);
    Write(marked(0x100, 1), 0x100);
    Write(marked(0x101, 2), 0x101);
    HeaderCounts counts;
    counts.Add(RunFields(40));
    ASSERT_GE(counts.all[0x100], 3);
    ASSERT_GE(counts.all[0x101], 3);

    for (int commit = 0; commit < 3; ++commit) {
      ASSERT_TRUE(carrousel_.Lock());
      ASSERT_EQ(carrousel_.WritePageSet(MakeSet(0x300 + static_cast<std::uint32_t>(commit)),
                                        0x300 + static_cast<std::uint32_t>(commit)),
                TTXCarrousel::kDone);
      std::thread committer;
      {
        // A reader on the front table holds the commit in its window: the transmission
        // reads the working table until the guard goes.
        const TTXCarrousel::ReadGuard front(carrousel_);
        committer = std::thread([this] { carrousel_.Commit(); });
        while (carrousel_.IsCurrentFront()) std::this_thread::yield();
        {
          const TTXCarrousel::ReadGuard window(carrousel_);
          EXPECT_FALSE(window.OnFrontTable());
        }
        const auto in_window = RunFields(6);
        for (const SentLine& s : in_window) EXPECT_FALSE(s.IsPageHeader()) << "line " << s.line;
        counts.Add(in_window);
      }
      committer.join();
      EXPECT_TRUE(carrousel_.IsCurrentFront());
      counts.Add(RunFields(40));
    }
    EXPECT_EQ(counts.erase[0x100], 1);
    EXPECT_EQ(counts.erase[0x101], 1);
    EXPECT_EQ(counts.update[0x100], 1);
    EXPECT_EQ(counts.update[0x101], 2);
    // The pages committed in the window go out after it.
    for (std::uint32_t p : {0x300u, 0x301u, 0x302u}) EXPECT_GE(counts.all[p], 1) << std::hex << p;
  }
}

}  // namespace
}  // namespace pagora::testing
