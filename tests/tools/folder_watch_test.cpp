// A watched folder against an in-process server: which pages are written and removed
// as its files come, change and go.
#include "tools/pagoctl/folder_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fake_roz_server.h"
#include "platform/scratch_directory.h"
#include "tools/pagoctl/client_session.h"
#include "tools/pagoctl/page_client.h"

namespace pagora {
namespace {

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Listening());
    ASSERT_TRUE(dir_.valid());
    ASSERT_TRUE(session_.Connect("127.0.0.1", server_.Port()).Ok());
  }

  // Writes a file and gives it a modification time of its own, so that a change is
  // seen however coarse the file system's clock is.
  void Write(const std::string& name, const std::string& text) {
    dir_.WriteFile(name, text);
    std::filesystem::last_write_time(dir_ / name, std::filesystem::file_time_type::clock::now() +
                                                      std::chrono::seconds(++stamp_));
  }
  static std::string Page(const char* number, const char* row) {
    return std::string("PN,") + number + "00\r\nOL,1," + row + "\r\n";
  }

  // The commands the server received since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> all = server_.Summaries();
    std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  FakeRozServer server_;
  ScratchDirectory dir_;
  ClientSession session_{[this] { server_.Poll(); }};
  PageClient client_{session_};
  std::ostringstream progress_;
  FolderWatch watch_{dir_.path(), client_, progress_, false};
  int stamp_ = 0;
  std::size_t seen_ = 0;
};

using Commands = std::vector<std::string>;

TEST_F(FolderWatchTest, WritesSettledFilesAndFollowsChangesAndRemovals) {
  Write("a.tti", Page("100", "first"));
  Write("b.tti", Page("200", "weather"));
  Write("notes.txt", "not a page");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{}) << "files are written once two looks agree";
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), (Commands{"WriteMultiPage 100 flags 1", "WriteMultiPage 200 flags 1"}));
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{}) << "nothing changed";

  Write("a.tti", Page("100", "second"));
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{});
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"WriteMultiPage 100 flags 1"});
  EXPECT_EQ(server_.received.back().page_set.Subpage(0).Packet(1)[0] & 0x7F, 's');

  std::filesystem::remove(dir_ / "b.tti");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"DeleteMultiPage 200"});
  EXPECT_NE(progress_.str().find("page 200 removed (b.tti gone)"), std::string::npos)
      << progress_.str();
  EXPECT_EQ(watch_.Totals().written, 3);
  EXPECT_EQ(watch_.Totals().removed, 1);
}

TEST_F(FolderWatchTest, AFileStillBeingWrittenWaitsUntilItSettles) {
  Write("a.tti", Page("100", "v1"));
  ASSERT_TRUE(watch_.Scan());
  Write("a.tti", Page("100", "v2"));
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{});
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"WriteMultiPage 100 flags 1"});
}

TEST_F(FolderWatchTest, PagesAFileNoLongerHoldsAreRemoved) {
  Write("a.tti", Page("100", "x") + Page("101", "y"));
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), (Commands{"WriteMultiPage 100 flags 1", "WriteMultiPage 101 flags 1"}));
  Write("a.tti", Page("100", "x"));
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), (Commands{"WriteMultiPage 100 flags 1", "DeleteMultiPage 101"}));
}

TEST_F(FolderWatchTest, APageAnotherFileStillBringsStaysOnAir) {
  Write("a.tti", Page("100", "from a"));
  Write("b.tti", Page("100", "from b"));
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent().size(), 2u);
  std::filesystem::remove(dir_ / "a.tti");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{});
  std::filesystem::remove(dir_ / "b.tti");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"DeleteMultiPage 100"});
}

TEST_F(FolderWatchTest, AnUnreadableChangeKeepsThePageAsItWas) {
  Write("a.tti", Page("100", "good"));
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent().size(), 1u);
  Write("a.tti", "no page in here\r\n");
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{}) << "neither written nor removed, and reported once";
  EXPECT_EQ(watch_.Totals().unreadable, 1);
  // Once the file is whole again it is written, and removing it still removes page 100.
  Write("a.tti", Page("100", "good again"));
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"WriteMultiPage 100 flags 1"});
  std::filesystem::remove(dir_ / "a.tti");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"DeleteMultiPage 100"});
}

TEST_F(FolderWatchTest, ARefusalIsRetriedOnlyWhenTheCarouselWasBusy) {
  Write("a.tti", Page("100", "x"));
  Write("b.tti", Page("200", "y"));
  server_.script = {Reply(1), Reply(99)};  // a: unauthorised; b: carousel in use
  ASSERT_TRUE(watch_.Scan());
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent().size(), 2u);
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{"WriteMultiPage 200 flags 1"});
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{});
  EXPECT_NE(progress_.str().find("page 100 from a.tti refused: Unauthorised access (1)"),
            std::string::npos)
      << progress_.str();
  // A refused page was never on air, so its file going removes nothing.
  std::filesystem::remove(dir_ / "a.tti");
  ASSERT_TRUE(watch_.Scan());
  EXPECT_EQ(Sent(), Commands{});
}

TEST_F(FolderWatchTest, ALostConnectionEndsTheWatch) {
  Write("a.tti", Page("100", "x"));
  ScriptedAnswer close;
  close.code.reset();
  close.close_after = true;
  server_.script = {close};
  ASSERT_TRUE(watch_.Scan());
  EXPECT_FALSE(watch_.Scan());
}

}  // namespace
}  // namespace pagora
