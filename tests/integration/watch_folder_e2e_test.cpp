// A folder of .tti pages kept on air by pagorad itself ([Repository] Watch Folder): files
// written, changed and removed while the program runs, seen on air by libzvbi; and the
// enhancement rows of a .tti page seen as X/26/0 and X/28/0 packets in the T42 output,
// their triplets decoded here from the packet layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <libzvbi.h>

#include "program_run.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

using testing::ProgramRun;

void WriteFile(const std::string& path, const std::string& text) {
  // Written beside and renamed in, as editors save: the folder never shows half a file.
  const std::string temporary = path + ".part";
  std::ofstream(temporary, std::ios::binary) << text;
  std::filesystem::rename(temporary, path);
}

void StartWatching(ProgramRun& run, const std::string& folder) {
  std::ofstream(run.Dir() + "pagorad.ini")
      << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=0\nLogToSystem=0\n"
         "[Repository]\nPath=pages\nWatch Folder="
      << folder
      << "\nBackup Method=On Changes\n"
         "[Card]\nDevice=virtual\n"
         "[VirtualCard]\nClock=Fast\nTSOutput=\nT42Output="
      << run.Dir() << "air.t42\n";
  run.StartAgain();
}

// Whether the page is in the last stretch of the output (a page removed from the carousel
// is missing from every stretch after its removal).
bool OnAirNow(const ProgramRun& run, int page) {
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(run.AirTail(1u << 20));
  return decoder.Received(page);
}

TEST(WatchFolderTest, ChangesToTheFolderAreSeenOnAir) {
  ProgramRun run("watch_folder_e2e");
  const std::string folder = run.Dir() + "tti/";
  std::filesystem::create_directories(folder);
  WriteFile(folder + "P101.tti", "DE,first\r\nPN,10100\r\nOL,1,Read at start\r\n");
  StartWatching(run, "tti");

  const auto row1 = [](const std::string& text) {
    return [text](const std::vector<std::string>& rows) { return ProgramRun::Row(rows, 1) == text; };
  };
  ASSERT_TRUE(run.WaitOnAir(0x101, row1("Read at start"))) << run.Console();

  WriteFile(folder + "P101.tti", "PN,10100\r\nOL,1,Changed on air\r\n");
  EXPECT_TRUE(run.WaitOnAir(0x101, row1("Changed on air")));

  // A new file adds its page; written in place (open, write, close) this time.
  std::ofstream(folder + "P102.tti", std::ios::binary) << "PN,10200\r\nOL,1,A new file\r\n";
  EXPECT_TRUE(run.WaitOnAir(0x102, row1("A new file")));

  // A broken file leaves its page as it was.
  WriteFile(folder + "P102.tti", "PN,1zz00\r\nOL,1,broken\r\n");
  WriteFile(folder + "P101.tti", "PN,10100\r\nOL,1,After the broken one\r\n");
  EXPECT_TRUE(run.WaitOnAir(0x101, row1("After the broken one")));
  EXPECT_TRUE(run.WaitOnAir(0x102, row1("A new file")));

  // A removed file takes its page with it; the repository forgets it too.
  std::filesystem::remove(folder + "P101.tti");
  EXPECT_TRUE(testing::WaitFor([&] { return !OnAirNow(run, 0x101); },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
  EXPECT_TRUE(OnAirNow(run, 0x102));
  EXPECT_TRUE(testing::WaitFor(
      [&] { return !std::filesystem::exists(run.Dir() + "pages/Page101.ttx"); },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
  EXPECT_TRUE(std::filesystem::exists(run.Dir() + "pages/Page102.ttx"));
  EXPECT_EQ(run.Stop(), 0);
}

// Hamming 8/4 and 24/18 decoding from the packet layout: the data bits of a triplet
// sit at the bit positions 3, 5-7, 9-15 and 17-23 (counted from 1, least significant
// first); each of the six check bits makes its group of positions odd.
int Triplet(const std::uint8_t* bytes) {
  const std::uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
  const auto bit = [word](int position) { return (word >> (position - 1)) & 1u; };
  for (int k = 0; k < 5; ++k) {
    unsigned ones = 0;
    for (int p = 1; p <= 23; ++p) ones += ((p >> k) & 1) != 0 ? bit(p) : 0u;
    if ((ones & 1u) == 0) return -1;
  }
  unsigned all = 0;
  for (int p = 1; p <= 24; ++p) all += bit(p);
  if ((all & 1u) == 0) return -1;
  int data = 0;
  int d = 0;
  for (int p = 1; p <= 23; ++p) {
    if ((p & (p - 1)) == 0) continue;  // 1, 2, 4, 8, 16: check bits
    data |= static_cast<int>(bit(p)) << d++;
  }
  return data;
}

// Six-bit characters of a triplet (least significant first), as the .tti file carries it.
std::string TripletText(int data) {
  std::string text;
  for (int k = 0; k < 3; ++k) text += static_cast<char>(0x40 | ((data >> (6 * k)) & 0x3F));
  return text;
}

TEST(WatchFolderTest, EnhancementRowsGoOnAirAsPacketsX26AndX28) {
  ProgramRun run("watch_folder_x26");
  const std::string folder = run.Dir() + "tti/";
  std::filesystem::create_directories(folder);
  // X/26/0: a character at row 1, column 5 (address 5, mode 0x0F, data 0x41), then a
  // termination marker; X/28/0: format 1 with a few bits in its first triplets.
  const std::array<int, 2> x26 = {5 | 0x0F << 6 | 0x41 << 11, 0x3F | 0x1F << 6 | 0x7F << 11};
  std::string row26 = "@";  // designation code 0
  for (int t = 0; t < 13; ++t) row26 += TripletText(x26[t == 0 ? 0 : 1]);
  std::string row28 = "@";
  for (int t = 0; t < 13; ++t) row28 += TripletText((t * 0x1235) & 0x3FFFF);
  WriteFile(folder + "P1a0.tti",
            "PN,1a000\r\nOL,1,Enhanced\r\nOL,26," + row26 + "\r\nOL,28," + row28 + "\r\n");
  StartWatching(run, "tti");
  // Packets X/26/0 and X/28/0 of magazine 1, after a header of page A0.
  std::vector<std::array<std::uint8_t, 42>> found26;
  std::vector<std::array<std::uint8_t, 42>> found28;
  const auto look = [&] {
    found26.clear();
    found28.clear();
    bool in_page = false;
    for (const auto& p : testing::T42Packets(run.AirTail())) {
      const int a = testing::HammingDecode84(p[0]);
      const int b = testing::HammingDecode84(p[1]);
      if (a < 0 || b < 0 || (a & 7) != 1) continue;
      const int row = (a >> 3) | (b << 1);
      if (row == 0) {
        in_page = testing::HammingDecode84(p[2]) == 0 && testing::HammingDecode84(p[3]) == 0xA;
        continue;
      }
      if (!in_page || testing::HammingDecode84(p[2]) != 0) continue;
      if (row == 26) found26.push_back(p);
      if (row == 28) found28.push_back(p);
    }
    return !found26.empty() && !found28.empty();
  };
  ASSERT_TRUE(testing::WaitFor(look, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  })) << run.Console();
  ASSERT_FALSE(found26.empty());
  ASSERT_FALSE(found28.empty());
  for (int t = 0; t < 13; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Triplet(&found26.back()[3 + 3 * t]), x26[t == 0 ? 0 : 1]);
    EXPECT_EQ(Triplet(&found28.back()[3 + 3 * t]), (t * 0x1235) & 0x3FFFF);
    // libzvbi reads the same triplets.
    EXPECT_EQ(vbi_unham24p(&found26.back()[3 + 3 * t]), x26[t == 0 ? 0 : 1]);
  }
  EXPECT_EQ(run.Stop(), 0);
}

// A repository folder with .tti files and no page files: a console line names the key
// that would put them on air; with that key set they are on air and the line is gone.
TEST(WatchFolderTest, ARepositoryFolderOfTTIFilesGetsAHint) {
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched);
    ProgramRun run("watch_folder_hint");
    WriteFile(run.Dir() + "pages/P100.tti", "PN,10000\r\nOL,1,In the repository folder\r\n");
    if (watched) {
      StartWatching(run, "pages");
      EXPECT_TRUE(run.WaitOnAir(0x100, [](const std::vector<std::string>& rows) {
        return ProgramRun::Row(rows, 1) == "In the repository folder";
      }));
    } else {
      run.Start("");
      EXPECT_TRUE(testing::WaitFor([&] { return run.AirTail().size() > 42 * 1000; },
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }));
      EXPECT_FALSE(OnAirNow(run, 0x100));
    }
    EXPECT_EQ(run.Stop(), 0);
    const bool hinted = run.Console().find("holds 1 .tti files but no page files; to keep them on "
                                           "air set [Repository] Watch Folder=") !=
                        std::string::npos;
    EXPECT_EQ(hinted, !watched) << run.Console();
  }
}

}  // namespace
}  // namespace pagora
