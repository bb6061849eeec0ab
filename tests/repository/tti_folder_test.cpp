#include "repository/tti_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/recording_log_device.h"
#include "messages/message_ids.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

// The folder followed through inotify and, in the second run of each test, by looking
// at it: both must give the same carousel.
class TTIFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }

  void Put(const std::string& name, const std::string& text) {
    const std::string temporary = dir_ / (name + ".part");
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, dir_ / name);
  }
  static std::string Page(const std::string& pn, const std::string& title) {
    return "PN," + pn + "\r\nOL,1," + title + "\r\n";
  }
  // Main-loop passes, 50 ms apart, until the condition holds (at most 2 s of clock).
  bool Passes(const std::function<bool()>& done) {
    for (int pass = 0; pass < 40; ++pass) {
      if (done()) return true;
      clock_.Advance(50);
      folder_.TimeSlice();
    }
    return done();
  }
  std::string Title(std::uint32_t page_number) const {
    const CarrouselPageSet* set =
        carrousel_.FrontTable().Entry(page_number - TTXCarrousel::kFirstPage);
    if (set == nullptr || set->Empty()) return "<none>";
    const auto row = set->Subpage(0).Packet(1);
    std::string text;
    for (const std::uint8_t b : row) text += static_cast<char>(b & 0x7F);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool TitleBecomes(std::uint32_t page, const std::string& title) {
    return Passes([&] { return Title(page) == title; });
  }
  void EditorialWrite(std::uint32_t page_number, const std::string& title) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    page.SetText(1, 0, title);
    MultiTTXTransmitPage set;
    set.AppendWithAttributes(page);
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(set, page_number), 0);
    carrousel_.Commit();
  }
  int Count(std::uint32_t id) const {
    int n = 0;
    for (const RecordedMessage& m : log_.messages) n += m.id == id ? 1 : 0;
    return n;
  }
  std::vector<std::string> ArgumentsOf(std::uint32_t id) const {
    for (const RecordedMessage& m : log_.messages) {
      if (m.id == id) return m.arguments;
    }
    return {};
  }

  ManualClock clock_{1'700'000'000'000, 1000};
  ScopedClock scoped_clock_{clock_};
  RecordingLogDevice log_;
  ScratchDirectory dir_;
  TTXCarrousel carrousel_;
  TTIFolder folder_{carrousel_};
};

TEST_P(TTIFolderTest, FollowsFilesWrittenAddedAndRemoved) {
  Put("a.tti", Page("10000", "A one"));
  Put("b.TTI", Page("20000", "B one") + Page("21000", "B two"));
  Put("notes.txt", Page("30000", "not a page file"));
  ASSERT_TRUE(folder_.Start(dir_.path(), GetParam()));
  EXPECT_EQ(folder_.Descriptor() >= 0, GetParam());
  EXPECT_EQ(Title(0x100), "A one");
  EXPECT_EQ(Title(0x210), "B two");
  EXPECT_EQ(Title(0x300), "<none>");
  EXPECT_EQ(ArgumentsOf(msg::kWatchFolderRead),
            (std::vector<std::string>{dir_.path(), "3", "2"}));

  Put("a.tti", Page("10000", "A two"));
  EXPECT_TRUE(TitleBecomes(0x100, "A two"));
  EXPECT_EQ(ArgumentsOf(msg::kPageChanged), (std::vector<std::string>{"a.tti", "100"}));

  Put("c.tti", Page("30000", "C one"));
  EXPECT_TRUE(TitleBecomes(0x300, "C one"));

  // A page the file no longer holds goes; a removed file takes all of its pages.
  Put("b.TTI", Page("20000", "B three"));
  EXPECT_TRUE(TitleBecomes(0x210, "<none>"));
  EXPECT_EQ(Title(0x200), "B three");
  std::filesystem::remove(dir_ / "b.TTI");
  EXPECT_TRUE(TitleBecomes(0x200, "<none>"));
  EXPECT_EQ(Title(0x100), "A two");
  EXPECT_EQ(folder_.PageCount(), 2u);
}

TEST_P(TTIFolderTest, ABrokenFileIsReportedOnceAndItsPagesStay) {
  Put("a.tti", Page("10000", "good"));
  ASSERT_TRUE(folder_.Start(dir_.path(), GetParam()));
  Put("a.tti", "PN,10000\r\nOL,1,still good\r\nPN,1zz00\r\nOL,1,broken\r\n");
  ASSERT_TRUE(Passes([&] { return Count(msg::kWatchFileRefused) > 0; }));
  Passes([] { return false; });  // more passes see nothing new
  EXPECT_EQ(Count(msg::kWatchFileRefused), 1);
  const std::vector<std::string> refused = ArgumentsOf(msg::kWatchFileRefused);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0], dir_ / "a.tti");
  EXPECT_NE(refused[1].find("line 3:"), std::string::npos) << refused[1];
  EXPECT_EQ(Title(0x100), "good");

  // Warnings do not stop a file: what fits goes on air, each reported with its line.
  Put("a.tti", "PN,10000\r\nOL,1,fixed " + std::string(40, 'x') + "\r\n");
  EXPECT_TRUE(TitleBecomes(0x100, "fixed " + std::string(34, 'x')));
  const std::vector<std::string> warned = ArgumentsOf(msg::kWatchFileWarning);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[1].rfind("line 2: OL,1 has 46 characters", 0), 0u) << warned[1];
}

// An editorial write stays until the file changes again; a file removed after such a
// write leaves the editor's page on air. Two files with one page: the one last in name
// order is on air, and removing it brings back the other.
TEST_P(TTIFolderTest, EditorialWritesAndFilesSharingAPage) {
  Put("a.tti", Page("10000", "from a"));
  Put("b.tti", Page("20000", "from b"));
  ASSERT_TRUE(folder_.Start(dir_.path(), GetParam()));
  EditorialWrite(0x100, "editor");
  Passes([] { return false; });
  EXPECT_EQ(Title(0x100), "editor");
  Put("a.tti", Page("10000", "from a again"));
  EXPECT_TRUE(TitleBecomes(0x100, "from a again"));
  EditorialWrite(0x100, "editor again");
  std::filesystem::remove(dir_ / "a.tti");
  Passes([&] { return folder_.PageCount() == 1; });
  EXPECT_EQ(folder_.PageCount(), 1u);
  EXPECT_EQ(Title(0x100), "editor again");

  Put("c.tti", Page("20000", "from c"));
  EXPECT_TRUE(TitleBecomes(0x200, "from c"));
  std::filesystem::remove(dir_ / "c.tti");
  EXPECT_TRUE(TitleBecomes(0x200, "from b"));
}

TEST_P(TTIFolderTest, AMissingFolderIsReportedAndNothingChanges) {
  EditorialWrite(0x100, "editor");
  EXPECT_FALSE(folder_.Start(dir_ / "missing", GetParam()));
  EXPECT_EQ(Count(msg::kWatchFolderUnreadable), 1);
  Passes([] { return false; });
  EXPECT_EQ(Count(msg::kWatchFolderUnreadable), 1);
  EXPECT_EQ(Title(0x100), "editor");
}

INSTANTIATE_TEST_SUITE_P(EventsAndLooks, TTIFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Events" : "Looks"; });

}  // namespace
}  // namespace pagora
