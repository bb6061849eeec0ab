// Live subtitles end to end: a workstation speaks Newfor over TCP to pagorad on the
// virtual card, and libzvbi finds the subtitle page on air.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/captured_messages.h"
#include "inserter/ts_reader.h"
#include "messages/message_ids.h"
#include "pagefile/ttx_page_file.h"
#include "program_run.h"
#include "repository/ttx_repository.h"
#include "teletext/hamming.h"
#include "test_pages.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The protocol's bytes as the workstation side knows them.
constexpr std::uint8_t kAck = 0x06, kNak = 0x15;
constexpr std::uint8_t kSetBuffer = 0x8F, kDisplay = 0x10, kClear = 0x98;

// A subtitling workstation's end of a Newfor TCP link.
class Workstation {
 public:
  explicit Workstation(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Workstation() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

  // Sends a message and returns the one answer byte (0 when none came within 5 s).
  std::uint8_t Exchange(const Bytes& message) {
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(message.size())) {
      return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return 0;
    std::uint8_t answer = 0;
    return ::recv(fd_, &answer, 1, 0) == 1 ? answer : 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A buffer of boxed, double-height rows, as subtitling workstations send them.
Bytes Buffer(const std::vector<std::pair<int, std::string>>& rows) {
  Bytes b = {kSetBuffer, Hamming84Nibble(static_cast<unsigned>(rows.size()))};
  for (const auto& [row, text] : rows) {
    b.push_back(Hamming84Nibble(static_cast<unsigned>(row) >> 4));
    b.push_back(Hamming84Nibble(static_cast<unsigned>(row) & 15));
    std::string line = "\x0d\x0b\x0b" + text + "\x0a\x0a";
    line.resize(40, ' ');
    for (char c : line) b.push_back(OddParity(static_cast<std::uint8_t>(c)));
  }
  return b;
}

// The control bits (bit 0 C4 ... bit 7 C11) of the newest header of the page.
int NewestControlBits(const std::vector<std::uint8_t>& t42, int magazine, int page) {
  int bits = -1;
  for (const auto& p : testing::T42Packets(t42)) {
    const int a = testing::HammingDecode84(p[0]);
    const int b = testing::HammingDecode84(p[1]);
    if (a < 0 || b < 0 || ((a >> 3) | (b << 1)) != 0) continue;
    if (((a & 7) == 0 ? 8 : (a & 7)) != magazine) continue;
    int h[8];
    for (int i = 0; i < 8; ++i) h[i] = testing::HammingDecode84(p[2 + i]);
    if ((h[0] | h[1] << 4) != page) continue;
    bits = (h[3] >> 3 & 1) | (h[5] >> 2 & 3) << 1 | (h[6] & 0xF) << 3 | (h[7] & 1) << 7;
  }
  return bits;
}

TEST(SubtitlesOnAirTest, ANewforDisplayIsOnAirAsASubtitlePageAndClearTakesItOff) {
  testing::CapturedMessages messages;
  testing::ProgramRun run("subtitles_e2e");
  run.WriteTransportStream();
  // The carousel has a page 888 of its own, which the subtitles hold back meanwhile.
  {
    const std::vector<std::uint8_t> file = TTXEncodePageFile(testing::MakeSet(0x888, 1));
    std::ofstream(TTXRepository::FileName(run.Dir() + "pages/", 0x888), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  run.Start("[Monitor]\nAddress=127.0.0.1\nPort=0\n"
            "[Communication]\nSubtitles=NEWFOR\n[Subtitles]\nAddress=127.0.0.1\nPort=0\n"
            "Page=888\nLanguage=eng\n",
            /*real_time=*/true);
  // The link tells where it listens: "127.0.0.1:<the port the system chose>".
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kSubtitleLinkOpened) > 0; }, [] {}))
      << run.Console();
  const std::string where = messages.ArgumentsOf(msg::kSubtitleLinkOpened)[0].at(1);
  const auto port = static_cast<std::uint16_t>(std::atoi(where.c_str() + where.rfind(':') + 1));
  ASSERT_NE(port, 0) << where;
  std::unique_ptr<Workstation> workstation;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        workstation = std::make_unique<Workstation>(port);
        return workstation->connected();
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));

  EXPECT_TRUE(run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 1) == "P888 S1 R1";
  }));
  EXPECT_EQ(workstation->Exchange(Buffer({{20, "Live subtitles"}, {22, "on air"}})), kAck);
  EXPECT_EQ(workstation->Exchange({kDisplay}), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    // Double height: each row's lower half covers the row below it.
    return testing::ProgramRun::Row(rows, 20).find("Live subtitles") != std::string::npos &&
           testing::ProgramRun::Row(rows, 22).find("on air") != std::string::npos;
  }));
  const int bits = NewestControlBits(run.AirTail(1u << 20), 8, 0x88);
  ASSERT_GE(bits, 0);
  EXPECT_TRUE(bits & 0x04) << "C6 (subtitle) set";
  // Half a second later every header of 888 in the last half second is the subtitle's:
  // the carousel's own page is held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int carousel_headers = 0;
  for (const auto& p : testing::T42Packets(run.AirTail(25 * 16 * 42))) {
    const int a = testing::HammingDecode84(p[0]);
    const int b = testing::HammingDecode84(p[1]);
    if (a != 0 || b != 0) continue;  // magazine 8, row 0
    const int units = testing::HammingDecode84(p[2]), tens = testing::HammingDecode84(p[3]);
    const int c6 = testing::HammingDecode84(p[7]) >> 3 & 1;
    if (units == 8 && tens == 8 && c6 == 0) ++carousel_headers;
  }
  EXPECT_EQ(carousel_headers, 0);

  // The monitor shows the subtitle on display and counts it.
  std::uint16_t monitor_port = 0;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        const std::string console = run.Console();
        const std::string before = "Monitor on http://127.0.0.1:";
        const std::size_t at = console.find(before);
        if (at != std::string::npos) {
          monitor_port = static_cast<std::uint16_t>(std::atoi(console.c_str() + at + before.size()));
        }
        return monitor_port != 0;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  httplib::Client monitor("127.0.0.1", monitor_port);
  std::string status;
  EXPECT_TRUE(testing::WaitFor(
      [&] {
        const auto answer = monitor.Get("/api/status");
        status = answer ? answer->body : "";
        return status.find("\"Live subtitles\"") != std::string::npos;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }))
      << status;
  EXPECT_NE(status.find("\"page\":\"888\""), std::string::npos) << status;
  const auto metrics = monitor.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("pagora_subtitles_shown_total 1\n"), std::string::npos);
  EXPECT_NE(metrics->body.find("pagora_subtitle_pages_showing 1\n"), std::string::npos);

  EXPECT_EQ(workstation->Exchange({kClear}), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 20).find("Live subtitles") == std::string::npos;
  }));
  // The transport stream lists the page as a subtitle page in English and sends its
  // packets as subtitle data.
  std::ifstream ts_file(run.Dir() + "air.ts", std::ios::binary);
  const std::vector<std::uint8_t> ts((std::istreambuf_iterator<char>(ts_file)), {});
  const testing::TsContent content = testing::ReadTransportStream(ts);
  EXPECT_EQ(content.teletext_descriptor,
            (std::vector<std::uint8_t>{'e', 'n', 'g', 0x01 << 3 | 1, 0x00,  // initial page 100
                                       'e', 'n', 'g', 0x02 << 3 | 0, 0x88}));  // subtitles 888
  std::size_t subtitle_units = 0;
  for (const auto& pes : content.pes) {
    for (const auto& line : pes.lines) subtitle_units += line.data_unit_id == 0x03;
  }
  EXPECT_GT(subtitle_units, 0u);
  // Ending subtitling gives the page back to the carousel.
  const Bytes end = {0x0E, Hamming84Nibble(0), Hamming84Nibble(9), Hamming84Nibble(9),
                     Hamming84Nibble(9)};
  EXPECT_EQ(workstation->Exchange(end), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 1) == "P888 S1 R1";
  }));
  // A message with a bad byte is refused.
  Bytes bad = Buffer({{22, "x"}});
  bad[8] = EvenParity('x');
  EXPECT_EQ(workstation->Exchange(bad), kNak);
}

// A pseudo-terminal standing in for a workstation's serial cable, reached through a
// link in a folder so that the test can pull it and plug another one in.
class Cable {
 public:
  explicit Cable(const std::string& link) : link_(link) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(name, link_);
  }
  ~Cable() { Pull(); }
  // The far end goes away: the device is lost for the program.
  void Pull() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
  }
  // Sends a message and reads its one answer byte (0 when none came within 5 s).
  std::uint8_t Exchange(const Bytes& message) {
    if (::write(master_, message.data(), message.size()) !=
        static_cast<ssize_t>(message.size())) {
      return 0;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return 0;
    std::uint8_t answer = 0;
    return ::read(master_, &answer, 1) == 1 ? answer : 0;
  }

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
};

TEST(SubtitlesOnAirTest, ASerialWorkstationsSubtitleIsOnAirAndALostCableIsOpenedAgain) {
  testing::CapturedMessages messages;
  testing::ProgramRun run("subtitles_serial_e2e");
  const std::string link = run.Dir() + "cable";
  auto cable = std::make_unique<Cable>(link);
  run.Start("[Communication]\nSubtitles=NEWFOR\n[Subtitles]\nPort=" + link +
                "\nBaudRate=9600\nPage=801\nLanguage=ger\n",
            /*real_time=*/true);
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kSubtitleLinkOpened) > 0; },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }))
      << run.Console();
  EXPECT_EQ(cable->Exchange(Buffer({{20, "Seriell"}})), kAck);
  EXPECT_EQ(cable->Exchange({kDisplay}), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x801, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 20).find("Seriell") != std::string::npos;
  }));

  // The cable is pulled: the link says so once, and opens the device again when a new
  // one is plugged in at the same place.
  cable->Pull();
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kSerialDeviceLost) > 0; },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }));
  cable = std::make_unique<Cable>(link);
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kSerialDeviceReopened) > 0; },
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
  EXPECT_EQ(messages.Count(msg::kSerialDeviceLost), 1);
  EXPECT_EQ(cable->Exchange(Buffer({{20, "Wieder da"}})), kAck);
  EXPECT_EQ(cable->Exchange({kDisplay}), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x801, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 20).find("Wieder da") != std::string::npos;
  }));
}

}  // namespace
}  // namespace pagora
