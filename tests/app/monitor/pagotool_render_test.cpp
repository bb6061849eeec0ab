// pagotool render: a page file or a repository page drawn into a PNG.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/monitor/png_test_reader.h"
#include "platform/scratch_directory.h"
#include "teletext/page_renderer.h"

namespace pagora {
namespace {

const std::string kTool = std::string(PAGORA_BINARY_DIR) + "/tools/pagotool";

// Runs the built pagotool as a child process in a scratch directory, then checks its exit code and
// the pixels of the PNG it wrote.
class PagotoolRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running as well.
    if (!std::filesystem::exists(kTool)) GTEST_SKIP() << "pagotool is not built";
    ASSERT_TRUE(dir_.valid());
    // Subpage 1: row 1 on red, row 2 concealed white text. Subpage 2: row 1 on blue.
    std::ofstream(dir_ / "page.tti") << "PN,15001\r\nSC,0001\r\nPS,8000\r\n"
                                        "OL,1,\x1b"
                                        "A\x1b]\x1bGRed\r\n"
                                        "OL,2,\x1bXhidden words\r\n"
                                        "PN,15002\r\nSC,0002\r\nPS,8000\r\n"
                                        "OL,1,\x1b"
                                        "D\x1b]\x1bGBlue\r\n";
  }
  // The / binds tighter than +, so the path is joined before the command is put together. Both
  // output streams go to out.txt, written anew by each run, for the failure messages. Returns -1
  // if the command did not end by a normal exit.
  int Run(const std::string& arguments) {
    const std::string command = kTool + " " + arguments + " > '" + dir_ / "out.txt" + "' 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // In single quotes for the shell that std::system starts.
  std::string Quoted(const std::string& name) const { return "'" + dir_ / name + "'"; }
  testing::RgbPicture Picture(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    testing::RgbPicture picture;
    EXPECT_TRUE(testing::ReadPng(bytes, picture)) << name;
    return picture;
  }
  // A pixel just inside the top left corner of the cell, which shows the background where the cell
  // holds a control code.
  static std::array<std::uint8_t, 3> Cell(const testing::RgbPicture& p, int row, int column) {
    return p.At(column * kCellPixelWidth + 1, row * kCellPixelHeight + 1);
  }
  // Counts over the full width and height of the row, so the test needs no knowledge of where the
  // letters lie.
  static int WhitePixelsInRow(const testing::RgbPicture& p, int row) {
    int white = 0;
    for (int y = row * kCellPixelHeight; y < (row + 1) * kCellPixelHeight; ++y) {
      for (int x = 0; x < p.width; ++x) white += p.At(x, y) == ColourRgb(TeletextColour::kWhite);
    }
    return white;
  }

  ScratchDirectory dir_;
};

TEST_F(PagotoolRenderTest, SubpagesOfAFile) {
  // Without -s the first subpage is drawn, the red one.
  ASSERT_EQ(Run("render " + Quoted("page.tti") + " -o " + Quoted("one.png")), 0)
      << dir_.ReadFile("out.txt");
  const testing::RgbPicture one = Picture("one.png");
  ASSERT_EQ(one.width, kPagePixelWidth);
  ASSERT_EQ(one.height, kPagePixelHeight);
  EXPECT_EQ(Cell(one, 1, 0), ColourRgb(TeletextColour::kBlack));
  EXPECT_EQ(Cell(one, 1, 1), ColourRgb(TeletextColour::kRed));
  EXPECT_EQ(WhitePixelsInRow(one, 2), 0);  // concealed

  ASSERT_EQ(Run("render -s 2 " + Quoted("page.tti") + " -o " + Quoted("two.png")), 0);
  EXPECT_EQ(Cell(Picture("two.png"), 1, 1), ColourRgb(TeletextColour::kBlue));

  ASSERT_EQ(Run("render --reveal " + Quoted("page.tti") + " -o " + Quoted("revealed.png")), 0);
  // Well above 0 without depending on the exact shapes of the font.
  EXPECT_GT(WhitePixelsInRow(Picture("revealed.png"), 2), 50);
}

TEST_F(PagotoolRenderTest, APageOfTheRepositoryByNumber) {
  std::filesystem::create_directory(dir_ / "repository");
  ASSERT_EQ(Run("import -d " + Quoted("repository") + " " + Quoted("page.tti")), 0)
      << dir_.ReadFile("out.txt");
  ASSERT_EQ(Run("render -d " + Quoted("repository") + " 150 -o " + Quoted("p150.png")), 0)
      << dir_.ReadFile("out.txt");
  EXPECT_EQ(Cell(Picture("p150.png"), 1, 1), ColourRgb(TeletextColour::kRed));
  // Page 151 was never imported. The command itself is well formed, so the exit code is 1 and not
  // 2.
  EXPECT_EQ(Run("render -d " + Quoted("repository") + " 151 -o " + Quoted("none.png")), 1);
}

TEST_F(PagotoolRenderTest, WrongCommands) {
  struct Case {
    std::string arguments;
    int exit_code;
  };
  // Exit code 2 is for a command line that cannot be understood, 1 for a proper one that cannot be
  // carried out. Subpages count from 1, so 0 is a number but finds nothing.
  const Case cases[] = {
      {"render " + Quoted("page.tti"), 2},                                  // no -o
      {"render -o " + Quoted("x.png"), 2},                                  // no page
      {"render -s x " + Quoted("page.tti") + " -o " + Quoted("x.png"), 2},  // not a number
      {"render -s 3 " + Quoted("page.tti") + " -o " + Quoted("x.png"), 1},  // no subpage 3
      {"render -s 0 " + Quoted("page.tti") + " -o " + Quoted("x.png"), 1},
      {"render " + Quoted("missing.tti") + " -o " + Quoted("x.png"), 1},
      {"render " + Quoted("page.tti") + " -o " + Quoted("no/such/dir/x.png"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments), c.exit_code) << dir_.ReadFile("out.txt");
  }
  // None of the failed commands may leave a picture behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));
}

}  // namespace
}  // namespace pagora
