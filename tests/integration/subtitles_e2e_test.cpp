// Live subtitles end to end: a workstation speaks Newfor over TCP to pagorad on the
// virtual card, and libzvbi finds the subtitle page on air.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "program_run.h"
#include "teletext/hamming.h"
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
  run.Start("[Communication]\nSubtitles=NEWFOR\n[Subtitles]\nAddress=127.0.0.1\nPort=0\n"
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

  EXPECT_EQ(workstation->Exchange({kClear}), kAck);
  EXPECT_TRUE(run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 20).find("Live subtitles") == std::string::npos;
  }));
  // A message with a bad byte is refused.
  Bytes bad = Buffer({{22, "x"}});
  bad[8] = EvenParity('x');
  EXPECT_EQ(workstation->Exchange(bad), kNak);
}

}  // namespace
}  // namespace pagora
