// What goes on air, decoded by libzvbi: the service program's core on the virtual card
// in fast mode, with pages placed in the carousel, its T42 and MPEG-TS outputs read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using testing::MakeSet;

class OnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "on_air_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Runs the core until the card has put `fields` fields on air.
  void RunOnAir(TransmissionMode mode, const std::vector<std::pair<std::uint32_t, int>>& sets,
                std::uint64_t fields) {
    CardSetup setup;
    setup.clock = VirtualCardClock::kFast;
    setup.t42_output = directory_ + "air.t42";
    setup.ts_output = directory_ + "air.ts";
    setup.ts.initial_page = 0x100;
    std::ostringstream card_console;
    InserterCore core(directory_ + "pagorad.ini", MakeCardDeviceOpener(setup, card_console), keys_,
                      console_);
    core.vbi().PageTransmission().SetMode(mode);
    ASSERT_TRUE(core.vbi().PageTransmission().Row0().SetFormat("Pagora %ppp"));
    ASSERT_TRUE(core.Lock());
    for (const auto& [number, subpages] : sets) {
      ASSERT_EQ(core.WritePageSet(MakeSet(number, subpages), number), 0);
    }
    core.Commit();
    ASSERT_TRUE(core.StartUp());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::stoull(core.generator().StatusText(TTXGeneratorInterface::kIrqCount)) < fields) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    core.GoOffAir();
  }

  ScriptedKeys keys_;
  std::ostringstream console_;
  std::string directory_;
};

// The page number and control bits of each header in a T42 stream, read from the bytes.
struct RawHeader {
  int magazine = 0;
  int page = 0;
  std::uint8_t control = 0;  // bit 0 C4 ... bit 7 C11
};

std::vector<RawHeader> Headers(const std::vector<std::uint8_t>& t42) {
  std::vector<RawHeader> headers;
  for (const auto& p : testing::T42Packets(t42)) {
    const int a = testing::HammingDecode84(p[0]);
    const int b = testing::HammingDecode84(p[1]);
    if (a < 0 || b < 0) continue;
    const int row = (a >> 3) | (b << 1);
    if (row != 0) continue;
    int h[8];
    for (int i = 0; i < 8; ++i) h[i] = testing::HammingDecode84(p[2 + i]);
    RawHeader header;
    header.magazine = (a & 7) == 0 ? 8 : (a & 7);
    header.page = h[0] | h[1] << 4;
    // C4 bit 3 of S2 byte, C5 C6 bits 2-3 of S4, C7-C10 byte 8, C11-C14 byte 9.
    header.control = static_cast<std::uint8_t>((h[3] >> 3 & 1) | (h[5] >> 2 & 3) << 1 |
                                               (h[6] & 0xF) << 3 | (h[7] & 1) << 7);
    headers.push_back(header);
  }
  return headers;
}

TEST_F(OnAirTest, SerialCarouselDecodesPageByPage) {
  RunOnAir(TransmissionMode::kSerial, {{0x100, 1}, {0x101, 3}, {0x250, 1}}, 3000);
  const auto t42 = ReadFile(directory_ + "air.t42");
  ASSERT_GT(t42.size(), 0u);
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(t42);
  EXPECT_TRUE(decoder.Received(0x100));
  EXPECT_TRUE(decoder.Received(0x250));
  for (int s = 1; s <= 3; ++s) EXPECT_TRUE(decoder.Received(0x101, s)) << "subpage " << s;
  EXPECT_FALSE(decoder.Received(0x102));  // only what is in the carousel

  const auto rows = decoder.PageText(0x100);
  ASSERT_GE(rows.size(), 5u);
  EXPECT_NE(rows[0].find("Pagora 100"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[1].substr(0, 10), "P100 S1 R1");
  EXPECT_EQ(rows[4].substr(0, 10), "P100 S1 R4");
  const auto sub2 = decoder.PageText(0x101, 2);
  ASSERT_GE(sub2.size(), 3u);
  EXPECT_EQ(sub2[2].substr(0, 10), "P101 S2 R2");

  // Serial mode: every header has C11 set; pages of one magazine follow pages of others.
  const auto headers = Headers(t42);
  ASSERT_FALSE(headers.empty());
  for (const auto& h : headers) EXPECT_TRUE(h.control & 0x80);
}

TEST_F(OnAirTest, ParallelModeClearsC11AndStillDecodes) {
  RunOnAir(TransmissionMode::kParallel, {{0x100, 1}, {0x200, 1}, {0x201, 2}}, 3000);
  const auto t42 = ReadFile(directory_ + "air.t42");
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(t42);
  EXPECT_TRUE(decoder.Received(0x100));
  EXPECT_TRUE(decoder.Received(0x200));
  EXPECT_TRUE(decoder.Received(0x201, 1));
  EXPECT_TRUE(decoder.Received(0x201, 2));
  const auto headers = Headers(t42);
  ASSERT_FALSE(headers.empty());
  for (const auto& h : headers) EXPECT_FALSE(h.control & 0x80);
}

TEST_F(OnAirTest, EmptyCarouselSendsFillerHeadersOfPageFF) {
  RunOnAir(TransmissionMode::kSerial, {}, 200);
  const auto headers = Headers(ReadFile(directory_ + "air.t42"));
  ASSERT_FALSE(headers.empty());
  for (const auto& h : headers) EXPECT_EQ(h.page, 0xFF);
}

TEST_F(OnAirTest, TransportStreamCarriesTheSamePages) {
  RunOnAir(TransmissionMode::kSerial, {{0x100, 1}, {0x101, 2}}, 2000);
  const testing::TsContent ts = testing::ReadTransportStream(ReadFile(directory_ + "air.ts"));
  ASSERT_EQ(ts.error, "");
  EXPECT_EQ(ts.stream_type, 0x06);
  ASSERT_FALSE(ts.pes.empty());
  testing::ZvbiDecoder decoder;
  decoder.FeedTs(ts);
  EXPECT_TRUE(decoder.Received(0x100));
  EXPECT_TRUE(decoder.Received(0x101, 2));
  const auto rows = decoder.PageText(0x101, 1);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1].substr(0, 10), "P101 S1 R1");
}

// The output of a command run through the shell, and whether it ran at all.
bool RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  return ::pclose(pipe) == 0;
}

// ffmpeg's demultiplexer and teletext decoder, which nobody here wrote, read the stream:
// no continuity error on any PID, the service named in the SDT, the page text decoded.
TEST_F(OnAirTest, FfmpegDecodesTheTransportStream) {
  std::string version;
  if (!RunCommand("ffprobe -version 2>/dev/null", version)) GTEST_SKIP() << "ffprobe missing";
  RunOnAir(TransmissionMode::kSerial, {{0x100, 1}, {0x101, 2}}, 1500);
  const std::string ts = directory_ + "air.ts";
  std::string probe;
  ASSERT_TRUE(RunCommand("ffprobe -v debug -show_programs '" + ts + "' 2>&1", probe)) << probe;
  EXPECT_EQ(probe.find("Continuity check failed"), std::string::npos) << probe;
  EXPECT_NE(probe.find("service_name=Pagora"), std::string::npos) << probe;
  std::string text;
  ASSERT_TRUE(RunCommand("ffmpeg -v error -txt_format text -txt_page 101 -i '" + ts +
                             "' -map 0:s:0 -c:s text -f srt - 2>&1",
                         text))
      << text;
  EXPECT_NE(text.find("P101 S1 R1"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("P101 S2 R1"), std::string::npos) << text.substr(0, 2000);
}

}  // namespace
}  // namespace pagora
