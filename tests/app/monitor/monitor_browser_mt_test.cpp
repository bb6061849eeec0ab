// The monitor in a real browser: the generator thread puts a carousel on air through
// the virtual card, the monitor decodes what went to the card, and headless Chromium
// loads the monitor page. The screenshot must show the colours of known cells of page
// 100, and the status figures must move between two loads. Skipped without Chromium.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "app/monitor/monitor_server.h"
#include "app/monitor/png_test_reader.h"
#include "base/captured_messages.h"
#include "inserter/ttx_generator_interface.h"
#include "inserter/virtual_inserter_card.h"
#include "support/borrowed_device.h"
#include "support/wait.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_renderer.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

using test_support::BorrowedDevice;

std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Page 100: a blue title bar, a red and a separated green mosaic block, yellow text on
// magenta, a double height line.
MultiTTXTransmitPage Page100() {
  TTXTransmitPage page;
  page.SetPageNumber(0x100);
  const auto row = [&page](int r, std::initializer_list<int> codes) {
    std::vector<std::uint8_t> bytes;
    for (int c : codes) bytes.push_back(static_cast<std::uint8_t>(c));
    page.SetText(r, 0, std::span<const std::uint8_t>(bytes));
  };
  row(1, {0x04, 0x1D, 0x07, 'M', 'o', 'n', 'i', 't', 'o', 'r'});
  row(3, {0x11, 0x7F, 0x7F, 0x7F, 0x12, 0x1A, 0x7F, 0x7F});
  row(5, {0x05, 0x1D, 0x03, 'Y', 'e', 'l', 'l', 'o', 'w'});
  row(7, {0x06, 0x0D, 'T', 'a', 'l', 'l'});
  page.AddOddParity();
  MultiTTXTransmitPage set;
  set.Append(page);
  return set;
}

// Two editorial connections and a page file that could not be written.
class TroubledSources final : public MonitorSources {
 public:
  void FillExternalFigures(MonitorExternalFigures& figures) override {
    figures.connections = {{"ROZ/Uzo", 2}, {"ASTET", 0}, {"RAP", 1}};
    figures.repository_writes_failed = 1;
    figures.repository_writes_pending = 3;
  }
};

class MonitorBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = Chromium();
    if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    directory_ = ::testing::TempDir() + "monitor_browser_" + std::to_string(::getpid()) + "/";
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    vbi_.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
    ASSERT_TRUE(carrousel_.Lock());
    ASSERT_EQ(carrousel_.WritePageSet(Page100(), 0x100), 0);
    MultiTTXTransmitPage other;
    TTXTransmitPage page;
    page.SetPageNumber(0x101);
    page.SetText(1, 0, "Another page");
    page.AddOddParity();
    other.Append(page);
    ASSERT_EQ(carrousel_.WritePageSet(other, 0x101), 0);
    carrousel_.Commit();
    CardDeviceOpener opener = [this](const std::string&) {
      DeviceOpenResult r;
      r.device = std::make_unique<BorrowedDevice>(card_);
      return r;
    };
    generator_ = std::make_unique<TTXGeneratorInterface>(vbi_, opener, console_);
    ASSERT_TRUE(generator_->SetInsertLinesFromVbi());
    monitor_ = std::make_unique<MonitorServer>(carrousel_, vbi_, *generator_, sources_);
    ASSERT_TRUE(monitor_->Start("127.0.0.1", 0));
    ASSERT_TRUE(generator_->Start());
  }
  void TearDown() override {
    // The monitor goes first while the generator thread still runs: removing the tap
    // must wait for a tap call in progress.
    if (monitor_) monitor_->Stop();
    if (generator_) generator_->Stop();
  }

  // Runs the main thread's part until the condition holds; false after 20 s.
  template <typename Condition>
  bool MainLoopUntil(Condition done) {
    return test_support::PollUntil(
        done, [this] { monitor_->TimeSlice(); }, test_support::kWaitLimit,
        std::chrono::milliseconds(5));
  }

  // The window is 1000x500 unless given: the page then shows at its own size, 480x500.
  bool RunChromium(const std::string& what, const std::string& url, const std::string& output,
                   const std::string& window = "1000,500") {
    const std::string profile = directory_ + "profile_" + what;
    fs::remove_all(profile);
    fs::create_directories(profile);
    std::string command = "timeout 90 " + chromium_ +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          profile +
                          " --hide-scrollbars --force-device-scale-factor=1"
                          " --window-size=" +
                          window + " --virtual-time-budget=3000";
    if (::geteuid() == 0) command += " --no-sandbox";
    command += what.rfind("screenshot", 0) == 0 ? " --screenshot=" + output + " " + url
                                                : " --dump-dom " + url + " > " + output;
    command += " 2> " + directory_ + what + ".log";
    return std::system(command.c_str()) == 0;
  }

  std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(monitor_->Port()) + path;
  }

  std::string chromium_;
  std::string directory_;
  testing::CapturedMessages messages_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_;
  VBIManager vbi_{carrousel_, queue_};
  VirtualInserterCard card_{{}, /*fast=*/false};
  std::ostringstream console_;
  TroubledSources sources_;
  std::unique_ptr<TTXGeneratorInterface> generator_;
  std::unique_ptr<MonitorServer> monitor_;
};

std::uint64_t FieldsShown(const std::string& dom_file) {
  std::ifstream in(dom_file);
  const std::string dom{std::istreambuf_iterator<char>(in), {}};
  std::smatch match;
  if (!std::regex_search(dom, match, std::regex("id=\"fields\">([0-9]+)<"))) return 0;
  return std::stoull(match[1]);
}

// The colours of known cells of page 100 in a screenshot of the monitor page, the page
// drawn `scale` times its size at the top left.
void CheckPage100(const testing::RgbPicture& picture, int scale) {
  struct Expected {
    const char* what;
    int row, column;
    int dx, dy;  // pixel inside the cell
    TeletextColour colour;
  };
  const Expected cells[] = {
      {"title bar", 1, 20, 1, 1, TeletextColour::kBlue},
      {"left of the title bar", 1, 0, 6, 10, TeletextColour::kBlack},
      {"red mosaic", 3, 2, 6, 10, TeletextColour::kRed},
      {"separated green mosaic", 3, 6, 9, 3, TeletextColour::kGreen},
      {"gap of the separated mosaic", 3, 6, 0, 3, TeletextColour::kBlack},
      {"magenta background", 5, 30, 6, 10, TeletextColour::kMagenta},
      {"below the page", 24, 10, 6, 10, TeletextColour::kBlack},
  };
  for (const Expected& e : cells) {
    SCOPED_TRACE(e.what);
    const auto got = picture.At(scale * (e.column * kCellPixelWidth + e.dx),
                                scale * (e.row * kCellPixelHeight + e.dy));
    const auto want = ColourRgb(e.colour);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 8);
  }
  // The double height line lights cyan pixels in both its rows.
  const auto cyan_in_row = [&](int row) {
    int lit = 0;
    for (int y = scale * row * kCellPixelHeight; y < scale * (row + 1) * kCellPixelHeight; ++y) {
      for (int x = scale * 2 * kCellPixelWidth; x < scale * 6 * kCellPixelWidth; ++x) {
        const auto p = picture.At(x, y);
        if (p[0] < 40 && p[1] > 215 && p[2] > 215) ++lit;
      }
    }
    return lit;
  };
  EXPECT_GT(cyan_in_row(7), 20);
  EXPECT_GT(cyan_in_row(8), 20);
}

TEST_F(MonitorBrowserTest, ThePageOnAirAndTheStatusInTheBrowser) {
  httplib::Client client("127.0.0.1", monitor_->Port());
  ASSERT_TRUE(MainLoopUntil([&] {
    const auto result = client.Get("/api/page?page=100");
    if (!result || result->status != 200) return false;
    const auto page = nlohmann::json::parse(result->body);
    return page["rows"][7].get<std::string>().find("Tall") != std::string::npos;
  }));
  monitor_->TakeSnapshot();

  // At its own size, and twice that in a window twice as large: the picture scales.
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::string screenshot = directory_ + "screenshot" + std::to_string(scale) + ".png";
    // A profile of its own for each run: a browser's helpers may still be writing in the
    // last one.
    ASSERT_TRUE(RunChromium("screenshot" + std::to_string(scale), Url("/?page=100"), screenshot,
                            std::to_string(1000 * scale) + "," + std::to_string(500 * scale)));
    std::ifstream in(screenshot, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    testing::RgbPicture picture;
    ASSERT_TRUE(testing::ReadPng(file, picture));
    ASSERT_GE(picture.width, scale * kPagePixelWidth);
    ASSERT_GE(picture.height, scale * kPagePixelHeight);
    CheckPage100(picture, scale);
  }

  // Two loads of the page with the main loop running between: the figures move.
  ASSERT_TRUE(RunChromium("first", Url("/"), directory_ + "first.html"));
  const std::uint64_t first = FieldsShown(directory_ + "first.html");
  EXPECT_GT(first, 0u);
  const std::uint64_t target = monitor_->Tap().Fields() + 25;
  ASSERT_TRUE(MainLoopUntil([&] { return monitor_->Tap().Fields() > target; }));
  monitor_->TakeSnapshot();
  ASSERT_TRUE(RunChromium("second", Url("/"), directory_ + "second.html"));
  const std::uint64_t second = FieldsShown(directory_ + "second.html");
  EXPECT_GT(second, first);

  // The links' connections, and the page file not written marked red.
  std::ifstream in(directory_ + "second.html");
  const std::string dom{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td>ROZ/Uzo connections</td><td>2</td>"))) << dom;
  EXPECT_TRUE(std::regex_search(dom, std::regex("<td>RAP connections</td><td>1</td>")));
  EXPECT_TRUE(std::regex_search(dom, std::regex("id=\"writes_failed\" class=\"bad\">1<")));
  EXPECT_TRUE(std::regex_search(dom, std::regex("id=\"writes_pending\"[^>]*>3<")));
  EXPECT_FALSE(std::regex_search(dom, std::regex("id=\"logons_refused\" class=\"bad\"")));
}

}  // namespace
}  // namespace pagora
