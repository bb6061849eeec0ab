#include "teletext/broadcast_service_generator.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/clock.h"
#include "teletext/hamming.h"
#include "teletext/transmission_statistics.h"

namespace pagora {
namespace {

using Packet = std::array<std::uint8_t, kPacketSize>;

// Reads the decimal digits "plus one" of the date and time bytes.
int DigitAt(const Packet& p, std::size_t byte, bool high) {
  return (high ? p[byte] >> 4 : p[byte] & 0x0F) - 1;
}
int Mjd(const Packet& p) {
  return DigitAt(p, 12, false) * 10000 + DigitAt(p, 13, true) * 1000 + DigitAt(p, 13, false) * 100 +
         DigitAt(p, 14, true) * 10 + DigitAt(p, 14, false);
}
int Pair(const Packet& p, std::size_t byte) {
  return DigitAt(p, byte, true) * 10 + DigitAt(p, byte, false);
}

class BroadcastServiceGeneratorTest : public ::testing::Test {
 protected:
  ManualClock clock_{EpochMsFromCivil({2024, 5, 10, 12, 0, 0}), 5000};
  ScopedClock scoped_{clock_};
  TransmissionStatistics statistics_;
  BroadcastServiceGenerator bsg_{statistics_};
  Packet out_{};
  LinePacket Out() { return LinePacket(out_); }
};

TEST_F(BroadcastServiceGeneratorTest, DefaultPacket) {
  EXPECT_FALSE(bsg_.IsActive());
  std::uint32_t page = 0;
  std::uint16_t subcode = 0;
  ASSERT_TRUE(bsg_.InitialPage(page, subcode));
  EXPECT_EQ(page, 0x100u);
  EXPECT_EQ(subcode, 0x3F7F);
  EXPECT_EQ(bsg_.NetworkIdentification(), 0);
  EXPECT_EQ(bsg_.ProgramLabel1(), 0);
  EXPECT_EQ(bsg_.ProgramLabel2(), 0);
  EXPECT_EQ(bsg_.TimeOffset(), 0);
  EXPECT_EQ(bsg_.StatusDisplay(), "PAGORA");
  EXPECT_EQ(bsg_.MinInterval(), 750u);
  EXPECT_EQ(bsg_.MaxInterval(), 1000u);

  const Packet p = bsg_.PacketBytes();
  int magazine = 0;
  int row = 0;
  ASSERT_TRUE(DecodeMrag(std::span<const std::uint8_t, 2>(p.data(), 2), magazine, row));
  EXPECT_EQ(magazine, 8);
  EXPECT_EQ(row, 30);
  EXPECT_EQ(Hamming84Decode(p[2]), 0);  // designation code: format 1
  for (std::size_t i = 22; i < kPacketSize; ++i) EXPECT_TRUE(HasOddParity(p[i])) << i;
}

TEST_F(BroadcastServiceGeneratorTest, InactiveNeverSends) {
  for (int i = 0; i < 10; ++i) {
    clock_.Advance(1000);
    EXPECT_FALSE(bsg_.ForcedPacket(clock_.TickCount(), Out()));
    EXPECT_FALSE(bsg_.SparePacket(clock_.TickCount(), Out()));
  }
  EXPECT_EQ(statistics_.broadcast_service_packets.Total(), 0u);
}

TEST_F(BroadcastServiceGeneratorTest, SpareAfterMinIntervalForcedAfterMaxInterval) {
  bsg_.SetActive(true);
  std::uint32_t now = clock_.TickCount();
  EXPECT_FALSE(bsg_.ForcedPacket(now, Out()));
  EXPECT_TRUE(bsg_.SparePacket(now, Out()));
  EXPECT_EQ(out_, bsg_.PacketBytes());
  EXPECT_FALSE(bsg_.SparePacket(now + 749, Out()));
  EXPECT_TRUE(bsg_.SparePacket(now + 750, Out()));
  now += 750;
  EXPECT_FALSE(bsg_.ForcedPacket(now + 999, Out()));
  EXPECT_TRUE(bsg_.ForcedPacket(now + 1000, Out()));
  EXPECT_EQ(statistics_.broadcast_service_packets.Total(), 3u);
  EXPECT_EQ(statistics_.broadcast_service_forced.Total(), 1u);
  // A send restarts both timers.
  EXPECT_FALSE(bsg_.SparePacket(now + 1000 + 749, Out()));
}

TEST_F(BroadcastServiceGeneratorTest, IntervalsBelow100Refused) {
  EXPECT_FALSE(bsg_.SetMinInterval(50));
  EXPECT_FALSE(bsg_.SetMaxInterval(99));
  EXPECT_EQ(bsg_.MinInterval(), 750u);
  EXPECT_EQ(bsg_.MaxInterval(), 1000u);
  EXPECT_TRUE(bsg_.SetMinInterval(100));
  EXPECT_TRUE(bsg_.SetMaxInterval(5000));
  EXPECT_EQ(bsg_.MinInterval(), 100u);
  // Setting an interval restarts its timer from now.
  bsg_.SetActive(true);
  ASSERT_TRUE(bsg_.SetMinInterval(300));
  const std::uint32_t now = clock_.TickCount();
  EXPECT_FALSE(bsg_.SparePacket(now + 299, Out()));
  EXPECT_TRUE(bsg_.SparePacket(now + 300, Out()));
}

// Deadlines are tick counts compared by their 32-bit difference: a longer interval
// would wrap and be due at once, and a forced packet would then take every page line.
TEST_F(BroadcastServiceGeneratorTest, IntervalsBeyondTheTickRangeRefused) {
  bsg_.SetActive(true);
  EXPECT_FALSE(bsg_.SetMaxInterval(3000000000u));
  EXPECT_FALSE(bsg_.SetMinInterval(0x80000000u));
  EXPECT_EQ(bsg_.MinInterval(), 750u);
  EXPECT_EQ(bsg_.MaxInterval(), 1000u);
  const std::uint32_t now = clock_.TickCount();
  EXPECT_FALSE(bsg_.ForcedPacket(now, Out()));

  ASSERT_TRUE(bsg_.SetMaxInterval(BroadcastServiceGenerator::kLongestInterval));
  EXPECT_FALSE(bsg_.ForcedPacket(now + 20, Out()));
  EXPECT_FALSE(bsg_.ForcedPacket(now + 0x7FFFFFFEu, Out()));
  EXPECT_TRUE(bsg_.ForcedPacket(now + 0x7FFFFFFFu, Out()));
}

struct DateCase {
  CivilTime local;
  int offset;  // half hours
  int utc_hour, utc_minute, utc_second;
  int mjd;
};

TEST_F(BroadcastServiceGeneratorTest, UtcAndMjdFromLocalTimeAndOffset) {
  const DateCase cases[] = {
      // One hour east, just after midnight on 1 March: still February in UTC.
      {{2024, 3, 1, 0, 30, 0}, 2, 23, 30, 0, 60369},  // 29 February 2024
      {{2023, 3, 1, 0, 30, 0}, 2, 23, 30, 0, 60003},  // 28 February 2023
      // An hour and a half west, late in the evening: the next day in UTC.
      {{2024, 6, 15, 22, 45, 10}, -3, 0, 15, 10, 60477},
      {{2023, 12, 31, 22, 45, 59}, -3, 0, 15, 59, 60310},  // into the new year
      {{1982, 1, 31, 12, 0, 0}, 0, 12, 0, 0, 45000},
  };
  bsg_.SetActive(true);
  for (const DateCase& c : cases) {
    // The machine runs on the same offset; the packet uses the configured one.
    clock_.SetUtcOffsetMinutes(c.offset * 30);
    clock_.SetUtc(EpochMsFromCivil(c.local) - std::int64_t{c.offset} * 30 * 60000);
    ASSERT_TRUE(bsg_.SetTimeOffset(c.offset));
    clock_.SetTick(clock_.TickCount() + 1000);  // past the forced deadline, same wall time
    ASSERT_TRUE(bsg_.ForcedPacket(clock_.TickCount(), Out()));
    EXPECT_EQ(Mjd(out_), c.mjd) << c.local.year << "-" << c.local.month;
    EXPECT_EQ(Pair(out_, 15), c.utc_hour);
    EXPECT_EQ(Pair(out_, 16), c.utc_minute);
    EXPECT_EQ(Pair(out_, 17), c.utc_second);
    EXPECT_EQ(out_[12] >> 4, 0);
  }
}

TEST_F(BroadcastServiceGeneratorTest, TimeOffsetByte) {
  // Magnitude in bits 1-5, bit 6 for west of Greenwich, the reserved bits 0 and 7 set.
  ASSERT_TRUE(bsg_.SetTimeOffset(-3));
  EXPECT_EQ(bsg_.PacketBytes()[11], 0xC7);
  EXPECT_EQ(bsg_.TimeOffset(), -3);
  EXPECT_FALSE(bsg_.AutomaticTimeOffset());
  ASSERT_TRUE(bsg_.SetTimeOffset(2));
  EXPECT_EQ(bsg_.PacketBytes()[11], 0x85);
  ASSERT_TRUE(bsg_.SetTimeOffset(0));
  EXPECT_EQ(bsg_.PacketBytes()[11], 0x81);
  EXPECT_TRUE(bsg_.SetTimeOffset(-31));
  EXPECT_EQ(bsg_.PacketBytes()[11], 0xFF);
  EXPECT_FALSE(bsg_.SetTimeOffset(32));  // does not fit in five bits
  EXPECT_EQ(bsg_.TimeOffset(), -31);
}

struct ZoneCase {
  const char* what;
  CivilTime utc;
  int zone_minutes;  // the machine's time zone at that moment
  std::uint8_t offset_byte;
  int utc_hour, utc_minute;
  int mjd;
};

// Automatic offset, the state nothing configured leaves: the machine's time zone at the
// moment of sending, and the UTC of the clock whatever the zone.
TEST_F(BroadcastServiceGeneratorTest, AutomaticOffsetFollowsTheTimeZoneAndUtcIsTheClocks) {
  const ZoneCase cases[] = {
      {"CET in January", {2027, 1, 15, 11, 20, 5}, 60, 0x85, 11, 20, 61420},
      {"CEST in July", {2026, 7, 1, 23, 30, 0}, 120, 0x89, 23, 30, 61222},
      {"UTC", {2026, 3, 29, 0, 59, 59}, 0, 0x81, 0, 59, 61128},
      {"New York in winter", {2026, 12, 31, 23, 0, 0}, -300, 0xD5, 23, 0, 61405},
      {"Newfoundland in summer", {2026, 7, 1, 2, 15, 0}, -150, 0xCB, 2, 15, 61222},
      {"India", {2026, 2, 28, 18, 45, 0}, 330, 0x97, 18, 45, 61099},
      {"Nepal, a quarter hour", {2026, 2, 28, 18, 45, 0}, 345, 0x99, 18, 45, 61099},
      {"Kiribati, 14 hours east", {2026, 2, 28, 18, 45, 0}, 840, 0xB9, 18, 45, 61099},
  };
  EXPECT_TRUE(bsg_.AutomaticTimeOffset());
  bsg_.SetActive(true);
  for (const ZoneCase& c : cases) {
    clock_.SetUtc(c.utc);
    clock_.SetUtcOffsetMinutes(c.zone_minutes);
    clock_.SetTick(clock_.TickCount() + 1000);  // past the forced deadline
    ASSERT_TRUE(bsg_.ForcedPacket(clock_.TickCount(), Out())) << c.what;
    EXPECT_EQ(out_[11], c.offset_byte) << c.what;
    EXPECT_EQ(Pair(out_, 15), c.utc_hour) << c.what;
    EXPECT_EQ(Pair(out_, 16), c.utc_minute) << c.what;
    EXPECT_EQ(Pair(out_, 17), c.utc.second) << c.what;
    EXPECT_EQ(Mjd(out_), c.mjd) << c.what;
  }
  // A fixed offset stays whatever the zone does; the UTC is still the clock's.
  ASSERT_TRUE(bsg_.SetTimeOffset(4));
  clock_.SetUtc(CivilTime{2027, 1, 15, 11, 20, 5});
  clock_.SetUtcOffsetMinutes(0);
  clock_.SetTick(clock_.TickCount() + 1000);
  ASSERT_TRUE(bsg_.ForcedPacket(clock_.TickCount(), Out()));
  EXPECT_EQ(out_[11], 0x89);
  EXPECT_EQ(Pair(out_, 15), 11);
  // And back to the zone's.
  bsg_.SetAutomaticTimeOffset();
  EXPECT_TRUE(bsg_.AutomaticTimeOffset());
  clock_.SetTick(clock_.TickCount() + 1000);
  ASSERT_TRUE(bsg_.ForcedPacket(clock_.TickCount(), Out()));
  EXPECT_EQ(out_[11], 0x81);
  EXPECT_EQ(bsg_.TimeOffset(), 0);
}

TEST_F(BroadcastServiceGeneratorTest, IdentificationAndLabelsBitReversed) {
  bsg_.SetNetworkIdentification(0x1234);
  bsg_.SetProgramLabel1(0x8001);
  bsg_.SetProgramLabel2(0x00F0);
  const Packet p = bsg_.PacketBytes();
  EXPECT_EQ(p[9], 0x48);
  EXPECT_EQ(p[10], 0x2C);
  EXPECT_EQ(p[18], 0x01);
  EXPECT_EQ(p[19], 0x80);
  EXPECT_EQ(p[20], 0x00);
  EXPECT_EQ(p[21], 0x0F);
  EXPECT_EQ(bsg_.NetworkIdentification(), 0x1234);
  EXPECT_EQ(bsg_.ProgramLabel1(), 0x8001);
  EXPECT_EQ(bsg_.ProgramLabel2(), 0x00F0);
}

TEST_F(BroadcastServiceGeneratorTest, StatusDisplayCutTo20) {
  bsg_.SetStatusDisplay("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(bsg_.StatusDisplay(), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(bsg_.PacketBytes()[22], OddParity('A'));
  EXPECT_EQ(bsg_.PacketBytes()[41], OddParity('T'));
  bsg_.SetStatusDisplay("News ");
  EXPECT_EQ(bsg_.StatusDisplay(), "News");
  EXPECT_EQ(bsg_.PacketBytes()[41], OddParity(' '));
}

struct InitialPageCase {
  std::uint32_t page;
  bool accepted;
};

TEST_F(BroadcastServiceGeneratorTest, InitialPageRefusesPageByteFE) {
  const InitialPageCase cases[] = {
      {0x100, true},  {0x1FF, true},  {0x8FD, true},  {0x1FE, false},
      {0x8FE, false}, {0x0FF, false}, {0x8FF, false}, {0x900, false},
  };
  for (const InitialPageCase& c : cases) {
    ASSERT_TRUE(bsg_.SetInitialPage(0x100, 0x3F7F));
    EXPECT_EQ(bsg_.SetInitialPage(c.page, 0x0102), c.accepted) << std::hex << c.page;
    std::uint32_t page = 0;
    std::uint16_t subcode = 0;
    ASSERT_TRUE(bsg_.InitialPage(page, subcode));
    EXPECT_EQ(page, c.accepted ? c.page : 0x100u) << std::hex << c.page;
    EXPECT_EQ(subcode, c.accepted ? 0x0102 : 0x3F7F);
  }
}

TEST_F(BroadcastServiceGeneratorTest, InitialPageFailsToReadWhenBytesDoNotDecode) {
  // Only the generator writes the packet, so this is checked through the decoder that
  // InitialPage uses: two bit errors in a link byte.
  Packet p = bsg_.PacketBytes();
  p[3] ^= 0x03;
  PageLink link;
  EXPECT_FALSE(DecodePageLink(std::span<const std::uint8_t, 6>(p.data() + 3, 6), link));
}

}  // namespace
}  // namespace pagora
