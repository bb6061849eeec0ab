// Interleaved magazines on air: the core started from a pagorad.ini that asks for them,
// on the virtual card in fast mode, its T42 output decoded by libzvbi.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/core/card_setup.h"
#include "app/core/inserter_core.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_transmit_page.h"
#include "test_pages.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

using testing::MakeSet;

class InterleavedOnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "interleaved_on_air_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Starts the core with this pagorad.ini and the pages, runs `fields` fields, returns the
  // T42 output and the transmission mode the start-up left.
  // `on_air`, when given, is called while the fields run with the fields on air so far;
  // the run goes on past `fields` until it answers true.
  std::vector<std::uint8_t> RunOnAir(
      const std::string& ini, const std::vector<std::pair<std::uint32_t, int>>& sets,
      std::uint64_t fields, TransmissionMode& mode,
      const std::function<bool(InserterCore&, std::uint64_t)>& on_air = {}) {
    std::ofstream(directory_ + "pagorad.ini") << ini;
    CardSetup setup;
    setup.clock = VirtualCardClock::kFast;
    setup.t42_output = directory_ + "air.t42";
    std::ostringstream card_console;
    std::ostringstream console;
    ScriptedKeys keys;
    {
      InserterCore core(directory_ + "pagorad.ini", MakeCardDeviceOpener(setup, card_console), keys,
                        console);
      EXPECT_TRUE(core.vbi().PageTransmission().Row0().SetFormat("Pagora %ppp"));
      EXPECT_TRUE(core.Lock());
      for (const auto& [number, subpages] : sets) {
        EXPECT_EQ(core.WritePageSet(MakeSet(number, subpages, 20), number), 0);
      }
      core.Commit();
      EXPECT_TRUE(core.StartUp());
      mode = core.vbi().PageTransmission().Mode();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        const std::uint64_t on =
            std::stoull(core.generator().StatusText(TTXGeneratorInterface::kIrqCount));
        const bool done = !on_air || on_air(core, on);
        if ((on >= fields && done) || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(on_air ? 1 : 5));
      }
      core.GoOffAir();
    }
    std::ifstream in(directory_ + "air.t42", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string directory_;
};

// Bit 0 of the last control byte of each header (C11).
std::vector<bool> MagazineSerialBits(const std::vector<std::uint8_t>& t42) {
  std::vector<bool> bits;
  for (const auto& p : testing::T42Packets(t42)) {
    const int a = testing::HammingDecode84(p[0]);
    const int b = testing::HammingDecode84(p[1]);
    if (a < 0 || b < 0 || ((a >> 3) | (b << 1)) != 0) continue;
    bits.push_back((testing::HammingDecode84(p[9]) & 1) != 0);
  }
  return bits;
}

TEST_F(InterleavedOnAirTest, EveryPageOfEveryMagazineDecodes) {
  std::vector<std::pair<std::uint32_t, int>> sets;
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 3; ++i) sets.push_back({m << 8 | i * 0x21, i == 1 ? 3 : 1});
  }
  TransmissionMode mode{};
  const auto t42 = RunOnAir("[Transmission]\nInterleave Magazines=YES\n", sets, 1500, mode);
  EXPECT_EQ(mode, TransmissionMode::kInterleaved);
  ASSERT_GT(t42.size(), 0u);
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(t42);
  for (const auto& [number, subpages] : sets) {
    if (subpages == 1) {
      EXPECT_TRUE(decoder.Received(static_cast<int>(number))) << std::hex << number;
      const auto rows = decoder.PageText(static_cast<int>(number));
      ASSERT_GE(rows.size(), 21u) << std::hex << number;
      std::ostringstream first;
      std::ostringstream last;
      first << "P" << std::hex << number << " S1 R1";
      last << "P" << std::hex << number << " S1 R20";
      EXPECT_EQ(rows[1].substr(0, first.str().size()), first.str());
      EXPECT_EQ(rows[20].substr(0, last.str().size()), last.str());
      EXPECT_NE(rows[0].find("Pagora " + std::to_string(number >> 8)), std::string::npos)
          << rows[0];
    } else {
      for (int s = 1; s <= subpages; ++s) {
        EXPECT_TRUE(decoder.Received(static_cast<int>(number), s))
            << std::hex << number << "/" << s;
        const auto rows = decoder.PageText(static_cast<int>(number), s);
        ASSERT_GE(rows.size(), 21u);
        std::ostringstream last;
        last << "P" << std::hex << number << " S" << s << " R20";
        EXPECT_EQ(rows[20].substr(0, last.str().size()), last.str());
      }
    }
  }
  const auto bits = MagazineSerialBits(t42);
  ASSERT_FALSE(bits.empty());
  for (bool c11 : bits) EXPECT_FALSE(c11);
}

TEST_F(InterleavedOnAirTest, InterruptedPagesCutInAndEveryPageStillDecodes) {
  // Interrupted pages committed while carousel pages are on air cut them short: libzvbi
  // finds each interrupted page with its own rows only, and each carousel page whole.
  std::vector<std::pair<std::uint32_t, int>> sets;
  for (std::uint32_t m = 1; m <= 8; ++m) {
    for (std::uint32_t i = 0; i < 2; ++i) sets.push_back({m << 8 | i, 1});
  }
  for (const char* ini : {"[Transmission]\nInterleave Magazines=YES\n", ""}) {
    SCOPED_TRACE(*ini ? "interleaved" : "serial");
    std::vector<std::uint32_t> interrupted;
    std::uint64_t last_push = 0;
    // The next page once the last has left the queue and some fields later, whatever
    // pace the card keeps; done 150 fields after the last.
    const auto interrupt = [&](InserterCore& core, std::uint64_t on_air) {
      InterruptQueue& queue = core.interrupt_queue();
      if (interrupted.size() >= 16) return queue.Used() == 0 && on_air >= last_push + 150;
      if (on_air < 100 || queue.Used() != 0 || on_air < last_push + 37) return false;
      // Decimal page numbers 80 to 95: decoders keep no pages with hexadecimal digits.
      const std::size_t n = interrupted.size();
      const auto number =
          static_cast<std::uint32_t>((n % 8 + 1) << 8 | (0x80 + n / 10 * 0x10 + n % 10));
      MultiTTXTransmitPage set = MakeSet(number, 1, 20);
      EXPECT_TRUE(queue.Begin());
      EXPECT_TRUE(queue.Reserve(1));
      EXPECT_TRUE(queue.Push(set.Subpage(0)));
      queue.Commit();
      interrupted.push_back(number);
      last_push = on_air;
      return false;
    };
    TransmissionMode mode{};
    const auto t42 = RunOnAir(ini, sets, 300, mode, interrupt);
    ASSERT_EQ(interrupted.size(), 16u);
    testing::ZvbiDecoder decoder;
    decoder.FeedT42(t42);
    std::vector<std::uint32_t> pages = interrupted;
    for (const auto& set : sets) pages.push_back(set.first);
    for (const std::uint32_t number : pages) {
      SCOPED_TRACE(std::to_string(number >> 8) + " " + std::to_string(number & 0xFF));
      const auto rows = decoder.PageText(static_cast<int>(number));
      ASSERT_GE(rows.size(), 21u);
      for (int r = 1; r <= 20; ++r) {
        std::ostringstream text;
        text << "P" << std::hex << number << std::dec << " S1 R" << r;
        EXPECT_EQ(rows[static_cast<std::size_t>(r)].substr(0, text.str().size()), text.str());
      }
      EXPECT_EQ(rows[21].find_first_not_of(' '), std::string::npos) << rows[21];
    }
    std::filesystem::remove(directory_ + "air.t42");
  }
}

TEST_F(InterleavedOnAirTest, StoredSerialTransmissionStillSelectsSerialMode) {
  // What the configuration tree stored wins over the start-up default; off by default.
  struct Case {
    const char* ini;
    TransmissionMode mode;
    bool c11;
  };
  const Case cases[] = {
      {"[Transmission]\nInterleave Magazines=YES\n[Teletext]\nSerial Transmission=YES\n",
       TransmissionMode::kSerial, true},
      {"[Transmission]\nInterleave Magazines=YES\n[Teletext]\nSerial Transmission=NO\n",
       TransmissionMode::kInterleaved, false},
      {"[Teletext]\nSerial Transmission=NO\n", TransmissionMode::kParallel, false},
      {"", TransmissionMode::kSerial, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TransmissionMode mode{};
    const auto t42 = RunOnAir(c.ini, {{0x100, 1}, {0x200, 1}}, 200, mode);
    EXPECT_EQ(mode, c.mode);
    const auto bits = MagazineSerialBits(t42);
    ASSERT_FALSE(bits.empty());
    EXPECT_EQ(bits.front(), c.c11);
    std::filesystem::remove(directory_ + "air.t42");
  }
}

}  // namespace
}  // namespace pagora
