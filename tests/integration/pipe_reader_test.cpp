// pagorad as a pipeline filter: the built program with Clock=Output writes its T42
// stream on standard output into a reader of our own that takes 16 packets a field at
// its own video clock, half the pace of the air, the way a reader that puts packets on
// a composite output does. What it read is checked packet by packet and decoded by
// libzvbi, and compared with the transport stream the same run recorded in a file; when
// the reader closes the pipe, pagorad ends.
#include <fcntl.h>
#include <libzvbi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_secrets.h"
#include "inserter/t42_output.h"
#include "inserter/ts_reader.h"
#include "pagefile/ttx_page_file.h"
#include "repository/ttx_repository.h"
#include "support/pagorad_process.h"
#include "teletext/hamming.h"
#include "teletext/ttx_packet.h"
#include "test_pages.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

constexpr std::size_t kPacketsPerField = 16;
constexpr std::size_t kFieldBytes = kPacketsPerField * 42;

// The built pagorad with its standard output on a pipe whose read end the test holds,
// standard error in a file, in the time zone given. A pipe of one page, as small as it
// goes: the reader's pace shows at once rather than after the 64 KiB a pipe holds by
// default.
test_support::PagoradLaunch Launch(const std::string& config, const std::string& errors,
                                   const char* tz) {
  test_support::PagoradLaunch launch;
  launch.config = config;
  launch.output_pipe = true;
  launch.errors_file = errors;
  launch.pipe_bytes = 4096;
  launch.environment = {{"TZ", tz}};
  return launch;
}

// Reads exactly one field's packets from fd; false at the end of the stream.
bool ReadField(int fd, std::vector<std::uint8_t>& stream) {
  std::array<std::uint8_t, kFieldBytes> field{};
  std::size_t got = 0;
  while (got < field.size()) {
    const ssize_t n = ::read(fd, field.data() + got, field.size() - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  stream.insert(stream.end(), field.begin(), field.end());
  return true;
}

struct Packet {
  int magazine = 0;
  int row = -1;   // -1: the address does not decode
  int page = -1;  // headers: the page byte
  const std::uint8_t* bytes = nullptr;
};

Packet Read(const std::uint8_t* p) {
  Packet packet;
  packet.bytes = p;
  const int a = testing::HammingDecode84(p[0]);
  const int b = testing::HammingDecode84(p[1]);
  if (a < 0 || b < 0) return packet;
  packet.magazine = (a & 7) == 0 ? 8 : (a & 7);
  packet.row = (a >> 3) | (b << 1);
  if (packet.row == 0) {
    packet.page = testing::HammingDecode84(p[2]) | testing::HammingDecode84(p[3]) << 4;
  }
  return packet;
}

// Local time minus UTC in seconds for the zone at this moment, from the C library.
long ZoneOffsetNow(const char* tz) {
  const char* saved = std::getenv("TZ");
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  return local.tm_gmtoff;
}

TEST(PipeReaderTest, AReaderAtItsOwnFieldRatePacesTheCarouselAndEndsIt) {
  if (!std::filesystem::exists(PAGORA_BINARY_DIR "/app/pagorad")) GTEST_SKIP() << "no pagorad";
  const std::string dir = ::testing::TempDir() + "pipe_reader_" + std::to_string(::getpid()) + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "pages");
  ASSERT_TRUE(AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir)).ok());
  const std::uint32_t pages[] = {0x100, 0x101, 0x250};
  for (const std::uint32_t number : pages) {
    const std::vector<std::uint8_t> file = TTXEncodePageFile(testing::MakeSet(number, 1));
    std::ofstream(TTXRepository::FileName(dir + "pages/", number), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
  }
  std::ofstream(dir + "pagorad.ini")
      << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=0\nLogToSystem=0\n"
         "[Repository]\nPath=pages\n"
         "[Teletext]\nRow 0=Pagora %ppp\n"
         "[Broadcast Service]\nActive=YES\n"
         "[Card]\nDevice=virtual\n"
         "[VirtualCard]\nClock=Output\nT42Output=-\nTSOutput="
      << dir << "air.ts\n";

  const char* zone = "Europe/Berlin";
  test_support::PagoradProcess filter(Launch(dir + "pagorad.ini", dir + "stderr.txt", zone));
  ASSERT_TRUE(filter.pid() > 0 && filter.ReadEnd() >= 0);
  // The reader's own clock: a field every 40 ms, half the 50 fields a second of the air.
  constexpr int kFields = 100;
  std::vector<std::uint8_t> stream;
  const auto begin = std::chrono::steady_clock::now();
  for (int f = 0; f < kFields; ++f) {
    std::this_thread::sleep_until(begin + f * std::chrono::milliseconds(40));
    ASSERT_TRUE(ReadField(filter.ReadEnd(), stream)) << "field " << f;
  }
  const std::time_t read_utc = std::time(nullptr);
  filter.CloseReadEnd();
  const auto closed = std::chrono::steady_clock::now();
  const int exit_code = filter.WaitForExit(std::chrono::seconds(10));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(exit_code, 0);
  EXPECT_LT(ended - closed, std::chrono::seconds(1));
  std::ifstream errors_in(dir + "stderr.txt");
  const std::string errors{std::istreambuf_iterator<char>(errors_in), {}};
  std::size_t said = 0;
  for (std::size_t at = 0; (at = errors.find("closed by its reader", at)) != std::string::npos;
       ++at) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << errors;

  // Nothing lost: the fields read are the first fields on air, which the transport
  // stream in a file (never held up, never dropped) recorded in full.
  std::ifstream ts_in(dir + "air.ts", std::ios::binary);
  const testing::TsContent ts = testing::ReadTransportStream(
      std::vector<std::uint8_t>{std::istreambuf_iterator<char>(ts_in), {}});
  ASSERT_EQ(ts.error, "");
  ASSERT_GE(ts.pes.size(), std::size_t{kFields});
  for (std::size_t f = 0; f < std::size_t{kFields}; ++f) {
    ASSERT_EQ(ts.pes[f].lines.size(), kPacketsPerField) << "field " << f;
    for (std::size_t l = 0; l < kPacketsPerField; ++l) {
      ASSERT_TRUE(
          std::equal(ts.pes[f].lines[l].packet.begin(), ts.pes[f].lines[l].packet.end(),
                     stream.begin() + static_cast<std::ptrdiff_t>((f * kPacketsPerField + l) * 42)))
          << "field " << f << " line " << l;
    }
  }

  // Whole fields: every packet's address decodes, so the reader never lost its step;
  // the header of a page sits on the field's last line only, with the field's pause
  // before its rows (time-filling headers of page FF may go on any line).
  // Serial mode: between a header and the next one, its magazine's rows follow one
  // another from row 1 and include the page's rows 1 to 4: no page is broken.
  int headers = 0;
  int broken = 0;
  int open_page = -1;  // magazine * 0x100 + page of the page being sent
  int next_row = 0;
  std::vector<std::vector<std::uint8_t>> service_packets;
  for (std::size_t at = 0; at < stream.size(); at += 42) {
    const Packet p = Read(stream.data() + at);
    const std::size_t line = at / 42 % kPacketsPerField;
    ASSERT_GE(p.row, 0) << "packet " << at / 42;
    if (p.row == 0) {
      if (p.page != 0xFF) {
        ++headers;
        EXPECT_EQ(line, kPacketsPerField - 1) << "header at packet " << at / 42;
      }
      if (open_page >= 0 && (open_page & 0xFF) != 0xFF && next_row <= 4) {
        ++broken;
        ADD_FAILURE() << "page " << std::hex << open_page << " ended after row " << std::dec
                      << next_row - 1 << " at packet " << at / 42;
      }
      open_page = p.magazine * 0x100 + p.page;
      next_row = 1;
    } else if (p.row <= 24 && open_page >= 0 && p.magazine == open_page >> 8) {
      if (p.row != next_row) {
        ++broken;
        ADD_FAILURE() << "row " << p.row << " of page " << std::hex << open_page << " where row "
                      << std::dec << next_row << " was due, packet " << at / 42;
      }
      next_row = p.row + 1;
    } else if (p.magazine == 8 && p.row == 30) {
      service_packets.emplace_back(p.bytes, p.bytes + 42);
    }
  }
  EXPECT_GT(headers, 10);
  EXPECT_EQ(broken, 0);

  testing::ZvbiDecoder decoder;
  decoder.FeedT42(stream);
  for (const std::uint32_t number : pages) {
    ASSERT_TRUE(decoder.Received(static_cast<int>(number))) << std::hex << number;
    const auto rows = decoder.PageText(static_cast<int>(number));
    ASSERT_GE(rows.size(), 5u);
    for (int r = 1; r <= 4; ++r) {
      std::ostringstream expected;
      expected << "P" << std::hex << number << std::dec << " S1 R" << r;
      EXPECT_EQ(rows[static_cast<std::size_t>(r)].substr(0, 10), expected.str());
    }
  }

  // Packet 8/30 says the zone's offset (+1 h in a Berlin January, +2 h in its summer)
  // and the true UTC, as libzvbi reads them; the reserved bits of the offset byte set.
  ASSERT_FALSE(service_packets.empty());
  const std::vector<std::uint8_t>& last = service_packets.back();
  EXPECT_EQ(last[11] & 0x81, 0x81);
  std::time_t utc = 0;
  int seconds_east = 0;
  ASSERT_TRUE(vbi_decode_teletext_8301_local_time(&utc, &seconds_east, last.data()));
  EXPECT_EQ(seconds_east, ZoneOffsetNow(zone));
  // Sent before it was read; the pipe holds a few seconds of fields.
  EXPECT_LE(utc, read_utc);
  EXPECT_GT(utc, read_utc - 30);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::string RowText(int row, int page) {
  std::ostringstream text;
  text << "R" << row << " P" << std::hex << page;
  return text.str();
}

// libzvbi drops the filler packet that stands for a line without a packet: a stream
// with one after every packet decodes to the same pages.
TEST(PipeReaderTest, FillerPacketsBetweenRowsLeaveThePagesWhole) {
  std::vector<std::uint8_t> stream;
  const auto& filler = T42Output::FillerPacket();
  EXPECT_EQ(filler[0], 0xEA);  // magazine 7, row 31: both address bytes code 15
  EXPECT_EQ(filler[1], 0xEA);
  const auto add = [&](const std::array<std::uint8_t, 42>& packet) {
    stream.insert(stream.end(), packet.begin(), packet.end());
    stream.insert(stream.end(), filler.begin(), filler.end());
  };
  // Two serial pages, then a header that ends the second.
  for (const int number : {0x100, 0x101, 0x1FF}) {
    std::array<std::uint8_t, 42> header{};
    EncodeMrag(1, 0, std::span<std::uint8_t, 2>(header.data(), 2));
    header[2] = Hamming84Nibble(number & 0xF);
    header[3] = Hamming84Nibble((number >> 4) & 0xF);
    for (int i = 4; i < 10; ++i) header[static_cast<std::size_t>(i)] = Hamming84Nibble(0);
    header[9] = Hamming84Nibble(1);  // C11: serial
    for (std::size_t i = 10; i < 42; ++i) header[i] = OddParity(' ');
    add(header);
    if ((number & 0xFF) == 0xFF) break;
    for (int r = 1; r <= 3; ++r) {
      std::array<std::uint8_t, 42> row{};
      EncodeMrag(1, r, std::span<std::uint8_t, 2>(row.data(), 2));
      const std::string text = RowText(r, number);
      for (std::size_t i = 2; i < 42; ++i) {
        row[i] = OddParity(static_cast<std::uint8_t>(i - 2 < text.size() ? text[i - 2] : ' '));
      }
      add(row);
    }
  }
  testing::ZvbiDecoder decoder;
  decoder.FeedT42(stream);
  for (const int number : {0x100, 0x101}) {
    ASSERT_TRUE(decoder.Received(number)) << std::hex << number;
    const auto rows = decoder.PageText(number);
    ASSERT_GE(rows.size(), 4u);
    for (int r = 1; r <= 3; ++r) {
      EXPECT_EQ(rows[static_cast<std::size_t>(r)].substr(0, 7), RowText(r, number));
    }
  }
}

}  // namespace
}  // namespace pagora
