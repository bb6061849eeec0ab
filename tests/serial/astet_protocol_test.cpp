// The ASTET link layer against a serial port in memory, on a manual clock: the frame
// coding, acknowledgement and retransmission, the timers, and whole page exchanges.
#include "serial/astet_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "serial/fake_serial.h"
#include "teletext/hamming.h"
#include "transport/ber_test_util.h"

namespace pagora {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RecordingOwner final : public AstetProtocol::AstetNotify {
 public:
  void PageReceived(const TTXPacketPage& page) override { pages.push_back(page); }
  void TextReceived(const std::string& text) override { texts.push_back(text); }
  void LinkError(int code) override { errors.push_back(code); }
  void LinkWarning(int code) override { warnings.push_back(code); }
  void PacketTransferred(int direction, std::uint8_t row_byte) override {
    transferred.push_back(direction * 1000 + row_byte);
  }
  void SendDone() override { ++done; }

  std::vector<TTXPacketPage> pages;
  std::vector<std::string> texts;
  std::vector<int> errors;
  std::vector<int> warnings;
  std::vector<int> transferred;
  int done = 0;
};

constexpr std::uint8_t kAck = 0x86;
constexpr std::uint8_t kNak = 0x15;

class AstetProtocolTest : public ::testing::Test {
 protected:
  AstetProtocolTest() { link.AttachPort(port); }

  // Polls until the port has nothing left to read.
  void Drain() {
    for (int i = 0; i < 64 && !port.rx.empty(); ++i) link.Poll();
  }
  void Receive(const AstetFrame& frame) {
    port.Receive(frame);
    Drain();
  }
  static std::array<std::uint8_t, kPacketDataSize> RowBytes(char c) {
    std::array<std::uint8_t, kPacketDataSize> bytes{};
    bytes.fill(static_cast<std::uint8_t>(c));
    return bytes;
  }

  ManualClock clock{0, 5000};
  ScopedClock scoped{clock};
  testing::FakeSerial port;
  RecordingOwner owner;
  AstetProtocol link{owner};
};

TEST_F(AstetProtocolTest, ATextFrameCarriesOddParityAndA7BitChecksum) {
  ASSERT_EQ(link.SendText("logon"), kAstetOk);
  const Bytes sent = port.TakeSent();
  ASSERT_EQ(sent.size(), kAstetFrameSize);
  Bytes expected = {0x8F, 0x98};
  for (char c : std::string("logon")) expected.push_back(OddParity(static_cast<std::uint8_t>(c)));
  expected.resize(42, 0x20);
  unsigned sum = 0;
  for (std::uint8_t b : expected) sum += b;
  expected.push_back(OddParity(static_cast<std::uint8_t>(sum & 0x7F)));
  EXPECT_EQ(sent, expected);
  for (std::uint8_t b : sent) EXPECT_TRUE(HasOddParity(b));
  EXPECT_EQ(link.GetState(), AstetProtocol::State::kWaiting);
  EXPECT_EQ(link.SendText("again"), kAstetBusy);
  port.Receive(kAck);
  link.Poll();
  EXPECT_EQ(owner.done, 1);
  EXPECT_TRUE(link.IsIdle());
}

std::array<std::uint8_t, kPacketDataSize> PacketOf(std::string_view text) {
  std::array<std::uint8_t, kPacketDataSize> bytes{};
  bytes.fill(0x20);
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

// Frames of each kind, their 43 bytes written out by hand from the frame layout: the
// link makes them from the text or packet, and what it receives in them is that text or
// packet.
TEST_F(AstetProtocolTest, FramesAsFixedBytes) {
  std::array<std::uint8_t, kPacketDataSize> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xC0 + i);
  // Rows 0 to 24 travel with odd parity, as the received page keeps them.
  std::array<std::uint8_t, kPacketDataSize> header_with_parity = PacketOf("P100");
  for (std::uint8_t& b : header_with_parity) b = OddParity(b);
  const struct {
    const char* name;
    const char* hex;
    AstetFrame made;
    // Received: the row of the page (none for a text frame or a row that is not the last),
    // its bytes and the page's parity state.
    int row;
    std::array<std::uint8_t, kPacketDataSize> packet;
    ParityState parity;
  } cases[] = {
      {"text frame: start 0F, row byte 24, all with odd parity, 7-bit checksum",
       "8F 98 EC EF 67 EF 6E 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
       "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 26",
       MakeAstetTextFrame("logon"),
       -1,
       {},
       ParityState::kOddParity},
      {"row 1, not the last: start 0E",
       "0E 01 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 "
       "61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 37",
       MakeAstetRowFrame(false, 1, RowBytes('a')),
       -1,
       {},
       ParityState::kOddParity},
      {"row 0, the last: start 1F, data and checksum with odd parity",
       "1F 80 D0 31 B0 B0 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
       "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 80",
       MakeAstetRowFrame(true, 0, PacketOf("P100")), 0, header_with_parity,
       ParityState::kOddParity},
      {"raw row 2, the last: row byte 22 with parity, 8-bit data and checksum",
       "1F A2 C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF D0 D1 D2 D3 D4 D5 D6 D7 D8 "
       "D9 DA DB DC DD DE DF E0 E1 E2 E3 E4 E5 E6 E7 CD",
       MakeAstetRowFrame(true, 2 | kAstetRawFlag, raw), 2, raw, ParityState::kAsDelivered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = testing_ber::Hex(c.hex);
    ASSERT_EQ(bytes.size(), kAstetFrameSize);
    EXPECT_EQ(Bytes(c.made.begin(), c.made.end()), bytes);

    RecordingOwner case_owner;
    AstetProtocol case_link(case_owner);
    testing::FakeSerial case_port;
    case_link.AttachPort(case_port);
    const bool text = bytes[0] == 0x8F;
    if (!text) {
      ASSERT_EQ(case_link.PrepareReceive(), kAstetOk);
    }
    case_port.Receive(bytes);
    for (int i = 0; i < 64 && !case_port.rx.empty(); ++i) case_link.Poll();
    EXPECT_TRUE(case_owner.warnings.empty());
    if (text) {
      EXPECT_EQ(case_owner.texts, std::vector<std::string>{"logon"});
    } else if (c.row < 0) {
      EXPECT_EQ(case_port.TakeSent(), Bytes{kAck});
      EXPECT_TRUE(case_owner.pages.empty());
    } else {
      ASSERT_EQ(case_owner.pages.size(), 1u);
      const TTXPacketPage& page = case_owner.pages[0];
      const auto row = page.Packet(static_cast<std::uint8_t>(c.row));
      EXPECT_TRUE(std::equal(row.begin(), row.end(), c.packet.begin()));
      EXPECT_EQ(page.Parity(), c.parity);
    }
  }
}

TEST_F(AstetProtocolTest, NaksAreAnsweredByRetransmissionUntilTheEleventh) {
  ASSERT_EQ(link.SendText("read 100"), kAstetOk);
  const Bytes frame = port.TakeSent();
  for (int i = 0; i < 10; ++i) {
    port.Receive(kNak);
    link.Poll();
    ASSERT_EQ(port.TakeSent(), frame) << "retransmission " << i + 1;
  }
  EXPECT_TRUE(owner.errors.empty());
  port.Receive(kNak);
  link.Poll();
  EXPECT_TRUE(port.TakeSent().empty());
  EXPECT_EQ(owner.errors, std::vector<int>{kAstetTooManyNaks});
  EXPECT_TRUE(link.IsIdle());
}

TEST_F(AstetProtocolTest, UnexpectedBytesOutsideAFrame) {
  struct Case {
    const char* what;
    bool text_sent;  // waiting for the answer to a text frame
    std::uint8_t byte;
    std::vector<int> errors;
    std::vector<int> warnings;
    Bytes answer;
    AstetProtocol::State state;
  };
  const Case cases[] = {
      {"ACK with even parity",
       true,
       0x06,
       {},
       {kAstetParityFailed},
       {kNak},
       AstetProtocol::State::kWaiting},
      {"row start without a page expected",
       false,
       0x0E,
       {kAstetSyncError},
       {},
       {},
       AstetProtocol::State::kIdle},
      {"row start while waiting: the exchange ends",
       true,
       0x0E,
       {kAstetSyncError},
       {},
       {},
       AstetProtocol::State::kIdle},
      {"other byte while waiting",
       true,
       OddParity('x'),
       {kAstetSyncError},
       {},
       {},
       AstetProtocol::State::kIdle},
      {"other byte while idle", false, OddParity('x'), {}, {}, {}, AstetProtocol::State::kIdle},
  };
  for (const Case& c : cases) {
    RecordingOwner case_owner;
    AstetProtocol case_link(case_owner);
    testing::FakeSerial case_port;
    case_link.AttachPort(case_port);
    if (c.text_sent) {
      ASSERT_EQ(case_link.SendText("x"), kAstetOk);
    }
    case_port.TakeSent();
    case_port.Receive(c.byte);
    case_link.Poll();
    EXPECT_EQ(case_owner.errors, c.errors) << c.what;
    EXPECT_EQ(case_owner.warnings, c.warnings) << c.what;
    EXPECT_EQ(case_port.TakeSent(), c.answer) << c.what;
    EXPECT_EQ(case_link.GetState(), c.state) << c.what;
  }
}

TEST_F(AstetProtocolTest, ChecksumBit7CountsOnlyOutsideParityMode) {
  struct Case {
    std::uint8_t row;
    bool accepted;
  };
  for (const Case c : {Case{5, true}, Case{25, false}}) {
    RecordingOwner case_owner;
    AstetProtocol case_link(case_owner);
    testing::FakeSerial case_port;
    case_link.AttachPort(case_port);
    ASSERT_EQ(case_link.PrepareReceive(), kAstetOk);
    AstetFrame frame = MakeAstetRowFrame(false, c.row, RowBytes('A'));
    frame[42] ^= 0x80;
    case_port.Receive(frame);
    for (int i = 0; i < 64 && !case_port.rx.empty(); ++i) case_link.Poll();
    if (c.accepted) {
      EXPECT_EQ(case_port.TakeSent(), Bytes{kAck}) << int{c.row};
      EXPECT_TRUE(case_owner.warnings.empty());
    } else {
      EXPECT_EQ(case_port.TakeSent(), Bytes{kNak}) << int{c.row};
      EXPECT_EQ(case_owner.warnings, std::vector<int>{kAstetBadPacket});
    }
  }
}

TEST_F(AstetProtocolTest, ReceivingAPageRowByRow) {
  ASSERT_EQ(link.PrepareReceive(), kAstetOk);
  std::array<std::uint8_t, kPacketDataSize> header = RowBytes('H');
  Receive(MakeAstetRowFrame(false, 0, header));
  EXPECT_EQ(port.TakeSent(), Bytes{kAck});
  Receive(MakeAstetRowFrame(false, 1, RowBytes('a')));
  EXPECT_EQ(port.TakeSent(), Bytes{kAck});
  Receive(MakeAstetRowFrame(true, 23, RowBytes('z')));
  EXPECT_TRUE(port.TakeSent().empty());  // the owner answers the last row with its result
  ASSERT_EQ(owner.pages.size(), 1u);
  const TTXPacketPage& page = owner.pages[0];
  EXPECT_TRUE(page.IsPacketPresent(0));
  EXPECT_EQ(page.Packet(1)[0], OddParity('a'));
  EXPECT_EQ(page.Packet(23)[39], OddParity('z'));
  EXPECT_EQ(page.Parity(), ParityState::kOddParity);
  EXPECT_EQ(owner.transferred, (std::vector<int>{1000, 1001, 1023}));
  EXPECT_TRUE(link.IsIdle());
}

TEST_F(AstetProtocolTest, RawRowsAreEightBitAndMarkThePage) {
  ASSERT_EQ(link.PrepareReceive(), kAstetOk);
  Receive(MakeAstetRowFrame(false, 0, RowBytes('H')));
  std::array<std::uint8_t, kPacketDataSize> raw{};
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0xC0 + i);
  Receive(MakeAstetRowFrame(true, 2 | kAstetRawFlag, raw));
  ASSERT_EQ(owner.pages.size(), 1u);
  EXPECT_EQ(owner.pages[0].Parity(), ParityState::kAsDelivered);
  const auto row = owner.pages[0].Packet(2);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), raw.begin()));
}

TEST_F(AstetProtocolTest, SendingAPageWaitsForEachAck) {
  TTXPacketPage page;
  page.SetPageNumber(0x100);
  page.SetText(0, 0, "header");
  page.SetText(1, 0, "row one");
  ASSERT_EQ(link.SendPage(page), kAstetOk);
  Bytes sent = port.TakeSent();
  ASSERT_EQ(sent.size(), kAstetFrameSize);
  EXPECT_EQ(sent[0], 0x0E);
  EXPECT_EQ(sent[1], OddParity(0));
  port.Receive(kAck);
  link.Poll();
  sent = port.TakeSent();
  ASSERT_EQ(sent.size(), kAstetFrameSize);
  EXPECT_EQ(sent[0], 0x1F);  // the last row
  EXPECT_EQ(sent[1], OddParity(1));
  EXPECT_FALSE(link.IsIdle());
  port.Receive(kAck);
  link.Poll();
  EXPECT_EQ(owner.done, 1);
  EXPECT_EQ(owner.transferred, (std::vector<int>{0, 1}));
  EXPECT_TRUE(link.IsIdle());

  TTXPacketPage no_header;
  no_header.SetText(1, 0, "x");
  EXPECT_EQ(link.SendPage(no_header), kAstetNoPage);
}

TEST_F(AstetProtocolTest, AOnePacketPageGoesAsALastRow) {
  TTXPacketPage page;
  page.SetText(0, 0, "only");
  ASSERT_EQ(link.SendPage(page), kAstetOk);
  EXPECT_EQ(port.TakeSent()[0], 0x1F);
}

TEST_F(AstetProtocolTest, TimersOnTheInjectedClock) {
  // No byte for 1001 ms inside a frame: a warning and a NAK.
  ASSERT_EQ(link.PrepareReceive(), kAstetOk);
  const AstetFrame frame = MakeAstetRowFrame(false, 3, RowBytes('r'));
  port.Receive(std::span(frame).first(10));
  Drain();
  clock.Advance(1000);
  link.Poll();
  EXPECT_TRUE(owner.warnings.empty());
  clock.Advance(1);
  link.Poll();
  EXPECT_EQ(owner.warnings, std::vector<int>{kAstetFrameTimeout});
  EXPECT_EQ(port.TakeSent(), Bytes{kNak});
  EXPECT_EQ(link.GetState(), AstetProtocol::State::kWaiting);

  // No answer for 8001 ms after a text frame: error 12.
  RecordingOwner text_owner;
  AstetProtocol text_link(text_owner);
  testing::FakeSerial text_port;
  text_link.AttachPort(text_port);
  ASSERT_EQ(text_link.SendText("hello"), kAstetOk);
  clock.Advance(8000);
  text_link.Poll();
  EXPECT_TRUE(text_owner.errors.empty());
  clock.Advance(1);
  text_link.Poll();
  EXPECT_EQ(text_owner.errors, std::vector<int>{kAstetReplyTimeout});
  EXPECT_TRUE(text_link.IsIdle());
}

TEST_F(AstetProtocolTest, ANakForABadFrameDoesNotArmTheReplyTimer) {
  ASSERT_EQ(link.SendText("write 100"), kAstetOk);  // arms the reply timer
  port.TakeSent();
  port.Receive(kAck);
  link.Poll();
  clock.Advance(9000);
  ASSERT_EQ(link.PrepareReceive(), kAstetOk);
  AstetFrame bad = MakeAstetRowFrame(false, 4, RowBytes('b'));
  bad[10] ^= 0x01;  // even parity inside the frame
  port.Receive(bad);
  link.Poll();
  EXPECT_EQ(owner.warnings, std::vector<int>{kAstetBadPacket});
  EXPECT_EQ(owner.errors, std::vector<int>{kAstetReplyTimeout});
  EXPECT_EQ(link.GetState(), AstetProtocol::State::kIdle);
}

TEST_F(AstetProtocolTest, ATextFrameReceivedGivesItsTextWithoutTrailingBlanks) {
  Receive(MakeAstetTextFrame("logon editor secret"));
  EXPECT_EQ(owner.texts, std::vector<std::string>{"logon editor secret"});
  EXPECT_TRUE(port.TakeSent().empty());  // answered by the owner's next text frame
  EXPECT_TRUE(link.IsIdle());
}

TEST_F(AstetProtocolTest, NoPortNoOperation) {
  RecordingOwner idle_owner;
  AstetProtocol unattached(idle_owner);
  EXPECT_EQ(unattached.SendText("x"), kAstetNoPort);
  EXPECT_EQ(unattached.PrepareReceive(), kAstetNoPort);
  TTXPacketPage page;
  page.SetText(0, 0, "x");
  EXPECT_EQ(unattached.SendPage(page), kAstetNoPort);
  unattached.Poll();
}

}  // namespace
}  // namespace pagora
