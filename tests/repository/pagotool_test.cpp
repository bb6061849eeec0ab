// The page tool's command line: .tti pages into repository files and back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pagefile/ttx_page_file.h"
#include "platform/folder_lock.h"
#include "platform/scratch_directory.h"
#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {
namespace {

const std::string kTool = std::string(PAGORA_BINARY_DIR) + "/tools/pagotool";

class PagotoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "pagotool is not built";
    ASSERT_TRUE(dir_.valid());
  }
  // The tool's exit code; its output goes to a file of the scratch directory.
  int Run(const std::string& arguments) {
    const std::string command = kTool + " " + arguments + " > '" + dir_ / "out.txt" + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Quoted(const std::string& name) const { return "'" + dir_ / name + "'"; }

  ScratchDirectory dir_;
};

TEST_F(PagotoolTest, ImportExportImportGivesTheSamePageFile) {
  dir_.WriteFile("news.tti",
                 "CT,8,T\r\nPN,15001\r\nSC,0001\r\nPS,8000\r\nOL,1,\x1b"
                 "Cone\r\n"
                 "FL,100,151,152,153,8ff,100\r\n"
                 "PN,15002\r\nSC,0002\r\nPS,8000\r\nOL,1,two\r\nPN,16000\r\nOL,3,other\r\n");
  std::filesystem::create_directory(dir_ / "repository");
  std::filesystem::create_directory(dir_ / "exported");
  std::filesystem::create_directory(dir_ / "again");
  ASSERT_EQ(Run("import -d " + Quoted("repository") + " " + Quoted("news.tti")), 0)
      << dir_.ReadFile("out.txt");
  ASSERT_TRUE(std::filesystem::exists(dir_ / "repository/Page150.ttx"));
  ASSERT_TRUE(std::filesystem::exists(dir_ / "repository/Page160.ttx"));

  ASSERT_EQ(Run("export -d " + Quoted("exported") + " " + Quoted("repository/Page150.ttx")), 0)
      << dir_.ReadFile("out.txt");
  ASSERT_EQ(Run("import -d " + Quoted("again") + " " + Quoted("exported/P150.tti")), 0)
      << dir_.ReadFile("out.txt");
  EXPECT_EQ(dir_.ReadFile("again/Page150.ttx"), dir_.ReadFile("repository/Page150.ttx"));

  ASSERT_EQ(Run("show " + Quoted("repository/Page150.ttx")), 0);
  const std::string shown = dir_.ReadFile("out.txt");
  EXPECT_NE(shown.find("page 150: 2 subpages, 8000 ms each"), std::string::npos) << shown;
  EXPECT_NE(shown.find("|"
                       " one" +
                       std::string(36, ' ') + "|"),
            std::string::npos)
      << shown;
}

// render names a page by its number in the repository, or a file; -s takes digits only.
TEST_F(PagotoolTest, RenderFindsThePageAndItsSubpage) {
  dir_.WriteFile("news.tti", "PN,1a001\r\nOL,1,one\r\nPN,1a002\r\nOL,1,two\r\n");
  std::filesystem::create_directory(dir_ / "repository");
  ASSERT_EQ(Run("import -d " + Quoted("repository") + " " + Quoted("news.tti")), 0)
      << dir_.ReadFile("out.txt");
  const struct {
    std::string source;
    std::string subpage;
    int exit_code;
    std::string said;
  } cases[] = {
      {"1a0", "2", 0, "page 1a0 subpage 2"},
      {"1A0", "1", 0, "page 1a0 subpage 1"},
      {Quoted("repository/Page1a0.ttx"), "1", 0, "page 1a0 subpage 1"},
      {"1a0", "3", 1, "has no subpage 3"},
      {"1a0", "0", 1, "has no subpage 0"},
      {"9a0", "1", 1, ""},  // not a page number: a file of that name, which is missing
      {"1a0", "+1", 2, ""},
      {"1a0", "-1", 2, ""},
      {"1a0", "1x", 2, ""},
      {"1a0", "18446744073709551616", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -s " + c.subpage);
    EXPECT_EQ(Run("render -d " + Quoted("repository") + " -s " + c.subpage + " " + c.source +
                  " -o " + Quoted("page.png")),
              c.exit_code);
    EXPECT_NE(dir_.ReadFile("out.txt").find(c.said), std::string::npos) << dir_.ReadFile("out.txt");
  }
}

TEST_F(PagotoolTest, ImportIntoTheRepositoryOfARunningPagoradIsRefused) {
  dir_.WriteFile("good.tti", "PN,15000\r\nOL,1,fine\r\n");
  const std::string live = dir_ / "live";
  std::filesystem::create_directories(live);
  FolderLock running;  // what a running pagorad holds on its repository
  ASSERT_EQ(running.Acquire(live), FolderLock::Result::kLocked);
  EXPECT_EQ(Run("import -d " + Quoted("live") + " " + Quoted("good.tti")), 1);
  const std::string said = dir_.ReadFile("out.txt");
  EXPECT_NE(said.find("is the repository of a running pagorad (process " +
                      std::to_string(::getpid())),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("pagoctl put"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(live + "/Page150.ttx"));
  // Once it has ended, the folder takes the import.
  running.Release();
  EXPECT_EQ(Run("import -d " + Quoted("live") + " " + Quoted("good.tti")), 0);
  EXPECT_TRUE(std::filesystem::exists(live + "/Page150.ttx"));
}

TEST_F(PagotoolTest, FailuresGiveExitCodes) {
  dir_.WriteFile("broken.tti", "OL,1,no page number\r\n");
  dir_.WriteFile("good.tti", "PN,10000\r\nOL,1,fine\r\n");
  dir_.WriteFile("Page101.ttx", "ORLEX Teletext V1.x");
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_NE(dir_.ReadFile("out.txt").find("Exit codes: 0 success"), std::string::npos);
  EXPECT_EQ(Run("render -h"), 0);
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Run("convert " + Quoted("good.tti")), 2);
  EXPECT_EQ(Run("import -d"), 2);
  // A broken file is reported; the others are still converted.
  EXPECT_EQ(Run("import -d " + Quoted("") + " " + Quoted("broken.tti") + " " + Quoted("good.tti")),
            1);
  EXPECT_NE(dir_.ReadFile("out.txt").find("broken.tti: not converted"), std::string::npos);
  MultiTTXTransmitPage good;
  const std::string bytes = dir_.ReadFile("Page100.ttx");
  EXPECT_TRUE(TTXDecodePageFile(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), good));
  EXPECT_EQ(good.PageNumber(), 0x100u);
  EXPECT_EQ(Run("export -d " + Quoted("") + " " + Quoted("missing.ttx")), 1);
  EXPECT_EQ(Run("export -d " + Quoted("") + " " + Quoted("Page101.ttx")), 1);
  EXPECT_NE(dir_.ReadFile("out.txt").find("not a page file"), std::string::npos);
  EXPECT_EQ(Run("import -d " + Quoted("missing") + " " + Quoted("good.tti")), 1);
}

// Input is checked before it is read: a FIFO would block for ever, a device or a
// huge file would take all memory.
TEST_F(PagotoolTest, OnlyRegularInputWithinTheLimitIsRead) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.tti").c_str(), 0600), 0);
  dir_.WriteFile("huge.tti", "PN,10000\r\nOL,1,x\r\n");
  std::filesystem::resize_file(dir_ / "huge.tti", (16u << 20) + 1);  // sparse
  std::filesystem::create_directory(dir_ / "folder.tti");
  const struct {
    std::string file;
    std::string said;
  } cases[] = {
      {Quoted("fifo.tti"), "fifo.tti: cannot be read: not a regular file"},
      {"/dev/zero", "/dev/zero: cannot be read: not a regular file"},
      {Quoted("folder.tti"), "folder.tti: cannot be read: not a regular file"},
      {Quoted("huge.tti"), "huge.tti: cannot be read: larger than 16 MB"},
      {Quoted("missing.tti"), "missing.tti: cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Run("show " + c.file), 1);
    EXPECT_NE(dir_.ReadFile("out.txt").find(c.said), std::string::npos) << dir_.ReadFile("out.txt");
  }
}

// Import keeps to the carousel's bound on subpages over all files of one run: three
// files of 8000 subpages each; the third would pass 20000.
TEST_F(PagotoolTest, ImportKeepsToTheBoundOnAllSubpages) {
  const std::vector<std::string> pages = {"100", "200", "300"};
  std::string files;
  for (const std::string& page : pages) {
    std::string text;
    for (int i = 0; i < 8000; ++i) text += "PN," + page + "00\r\nOL,1,x\r\n";
    dir_.WriteFile("p" + page + ".tti", text);
    files += " " + Quoted("p" + page + ".tti");
  }
  std::filesystem::create_directory(dir_ / "repository");
  EXPECT_EQ(Run("import -d " + Quoted("repository") + files), 1);
  const std::string said = dir_.ReadFile("out.txt");
  EXPECT_NE(said.find("PN beyond 4000 subpages in all"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::exists(dir_ / "repository/Page100.ttx"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "repository/Page200.ttx"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "repository/Page300.ttx"));
}

// Page files are regular files of the repository folder: a link there is replaced.
// A failed write says whether an old file was kept.
TEST_F(PagotoolTest, ImportReplacesLinksAndTellsWhatAFailureLeft) {
  dir_.WriteFile("good.tti", "PN,10000\r\nOL,1,fine\r\nPN,10100\r\nOL,1,also\r\n");
  dir_.WriteFile("precious", "keep");
  std::filesystem::create_directory(dir_ / "repository");
  std::filesystem::create_symlink(dir_ / "precious", dir_ / "repository/Page100.ttx");
  std::filesystem::create_directory(dir_ / "repository/Page101.ttx");  // cannot be replaced
  EXPECT_EQ(Run("import -d " + Quoted("repository") + " " + Quoted("good.tti")), 1);
  const std::string said = dir_.ReadFile("out.txt");
  EXPECT_EQ(dir_.ReadFile("precious"), "keep");
  EXPECT_TRUE(std::filesystem::is_regular_file(
      std::filesystem::symlink_status(dir_ / "repository/Page100.ttx")));
  EXPECT_NE(said.find("Page100.ttx: was a symbolic link"), std::string::npos) << said;
  EXPECT_NE(said.find("Page101.ttx: writing failed: Is a directory; nothing was written"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("the old file is kept"), std::string::npos) << said;
}

}  // namespace
}  // namespace pagora
