// The page tool's command line: .tti pages into repository files and back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/scratch_directory.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "ttxnet/ttx_page_file.h"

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

TEST_F(PagotoolTest, FailuresGiveExitCodes) {
  dir_.WriteFile("broken.tti", "OL,1,no page number\r\n");
  dir_.WriteFile("good.tti", "PN,10000\r\nOL,1,fine\r\n");
  dir_.WriteFile("Page101.ttx", "ORLEX Teletext V1.x");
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

}  // namespace
}  // namespace pagora
