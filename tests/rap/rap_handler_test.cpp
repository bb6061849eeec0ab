#include "rap/rap_handler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace pagora {
namespace {

std::vector<std::uint8_t> Packets(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(count * kPacketSize);
  for (std::size_t i = 0; i < count; ++i) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kPacketSize), kPacketSize,
                static_cast<std::uint8_t>(first + i));
  }
  return bytes;
}

class RAPHandlerTest : public ::testing::Test {
 protected:
  // Takes one packet at the current tick; the packet's first byte, or -1.
  int Take() {
    std::array<std::uint8_t, kPacketSize> out{};
    if (!handler.TakePacket(LinePacket(out), clock.Now().TickCount())) return -1;
    return out[0];
  }
  void Set(int item, std::string_view value) {
    std::string_view refusal;
    ASSERT_TRUE(handler.SetConfigItem(item, value, refusal)) << refusal;
  }

  ManualClock clock{0, 1000};
  ScopedClock scoped{clock};
  RAPHandler handler{"Data", true, Sequence{}, 100};
};

TEST_F(RAPHandlerTest, ARingOfCapacityHoldsOneLessAndPutsAllOrNothing) {
  ASSERT_EQ(handler.Capacity(), 100u);
  EXPECT_TRUE(handler.PutPackets(Packets(90)));
  EXPECT_FALSE(handler.PutPackets(Packets(10)));  // 9 free: nothing stored
  EXPECT_EQ(handler.Waiting(), 90u);
  EXPECT_TRUE(handler.PutPackets(Packets(9, 90)));
  EXPECT_EQ(handler.Free(), 0u);
  EXPECT_FALSE(handler.PutPackets(Packets(1)));  // the 100th waits for a take
  EXPECT_EQ(Take(), 0);
  EXPECT_TRUE(handler.PutPackets(Packets(1, 200)));
  // What the monitor reads: the fill, the room, and the packets refused (10 and 1).
  EXPECT_EQ(handler.BufferedPackets(), 99u);
  EXPECT_EQ(handler.BufferCapacity(), 99u);
  EXPECT_EQ(handler.RefusedPackets(), 11u);
  // First in, first out across the wrap of the ring.
  for (int i = 1; i < 99; ++i) ASSERT_EQ(Take(), i);
  EXPECT_EQ(Take(), 200);
  EXPECT_EQ(Take(), -1);
}

TEST_F(RAPHandlerTest, AnEmptyRingTakesNothingAndCountsNothing) {
  EXPECT_EQ(Take(), -1);
  EXPECT_EQ(handler.SentCounter().Total(), 0u);
  EXPECT_FALSE(handler.NeedsForcing(clock.Now().TickCount()));
}

TEST_F(RAPHandlerTest, ItemsShowAndSetAsRatesPerSecond) {
  // Creation values: 60 s period, 9999 packets per period.
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMeanPeriode), "60");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMaxPackets), "166.65");
  Set(RAPHandler::kMeanPeriode, "10");
  Set(RAPHandler::kMaxPackets, "100");
  Set(RAPHandler::kMinPackets, "0.5");
  EXPECT_EQ(handler.MaxPackets(), 1000);
  EXPECT_EQ(handler.MinPackets(), 5);
  // A new period keeps the rates per second.
  Set(RAPHandler::kMeanPeriode, "20");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMeanPeriode), "20");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMaxPackets), "100");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMinPackets), "0.5");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMaxBufferSize), "100");
  EXPECT_FALSE(handler.GetConfigValue(7).has_value());
}

TEST_F(RAPHandlerTest, RefusedValuesGiveTheirTextAndChangeNothing) {
  struct Case {
    int item;
    const char* value;
    std::string_view refusal;
  };
  const Case cases[] = {
      {RAPHandler::kMaxBufferSize, "2", RAPHandler::kSizeTooSmall},
      {RAPHandler::kMaxBufferSize, "-5", RAPHandler::kSizeTooSmall},
      {RAPHandler::kMaxBufferSize, "3.5", RAPHandler::kSizeNotWhole},
      {RAPHandler::kMaxBufferSize, "4000000", "Size must be at most 1000000"},
      {RAPHandler::kMaxBufferSize, "many", RAPHandler::kNotANumber},
      {RAPHandler::kMeanPeriode, "0", RAPHandler::kPeriodNotPositive},
      {RAPHandler::kMeanPeriode, "-10", RAPHandler::kPeriodNotPositive},
      {RAPHandler::kMeanPeriode, "0.0001", RAPHandler::kPeriodNotPositive},
      {RAPHandler::kMeanPeriode, "", RAPHandler::kNotANumber},
      {RAPHandler::kMaxPackets, "-1", RAPHandler::kRateNegative},
      {RAPHandler::kMaxPackets, "12 packets", RAPHandler::kNotANumber},
      {RAPHandler::kMinPackets, "nan", RAPHandler::kNotANumber},
      {RAPHandler::kMinPackets, "inf", RAPHandler::kNotANumber},
      {1, "5", RAPHandler::kUnknownItem},
  };
  ASSERT_TRUE(handler.PutPackets(Packets(7)));
  for (const Case& c : cases) {
    std::string_view refusal;
    EXPECT_FALSE(handler.SetConfigItem(c.item, c.value, refusal)) << c.value;
    EXPECT_EQ(refusal, c.refusal) << c.item << " " << c.value;
  }
  EXPECT_EQ(handler.Waiting(), 7u);  // a refused size keeps what waits
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMeanPeriode), "60");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMaxPackets), "166.65");
  EXPECT_EQ(*handler.GetConfigValue(RAPHandler::kMinPackets), "0");
}

TEST_F(RAPHandlerTest, ANewSizeEmptiesTheRing) {
  ASSERT_TRUE(handler.PutPackets(Packets(7)));
  Set(RAPHandler::kMaxBufferSize, " 3 ");
  EXPECT_EQ(handler.Waiting(), 0u);
  EXPECT_TRUE(handler.PutPackets(Packets(2)));
  EXPECT_FALSE(handler.PutPackets(Packets(1)));
}

// Offers one packet per 20 ms field for the given time and records when each was taken.
std::deque<std::uint32_t> RunFields(ManualClock& clock, RAPHandler& handler, std::uint32_t ms) {
  std::deque<std::uint32_t> taken;
  for (std::uint32_t t = 0; t < ms; t += 20) {
    if (handler.Free() > 0) {
      EXPECT_TRUE(handler.PutPackets(Packets(handler.Free())));
    }
    std::array<std::uint8_t, kPacketSize> out{};
    if (handler.TakePacket(LinePacket(out), clock.Now().TickCount())) {
      taken.push_back(clock.Now().TickCount());
    }
    clock.Advance(20);
  }
  return taken;
}

// The most packets taken in any span of `window` ms.
std::size_t MostInAnyWindow(const std::deque<std::uint32_t>& taken, std::uint32_t window) {
  std::size_t most = 0;
  for (std::size_t i = 0, j = 0; i < taken.size(); ++i) {
    while (taken[i] - taken[j] >= window) ++j;
    most = std::max(most, i - j + 1);
  }
  return most;
}

TEST_F(RAPHandlerTest, NoWindowOfMeanPeriodeCarriesMoreThanMaxPackets) {
  Set(RAPHandler::kMeanPeriode, "10");
  Set(RAPHandler::kMaxPackets, "10");  // 100 per 10 s, against 500 opportunities
  const std::deque<std::uint32_t> taken = RunFields(clock, handler, 60000);
  // From the first field on, and to a twentieth of the window: no burst after a start.
  EXPECT_LE(MostInAnyWindow(taken, 10000), 105u);
  EXPECT_GE(taken.size(), 590u);  // and the service gets its rate: 6 windows of 100
}

TEST_F(RAPHandlerTest, AnIdleServiceDoesNotBurstWhenPacketsCome) {
  Set(RAPHandler::kMeanPeriode, "2");
  Set(RAPHandler::kMaxPackets, "200");  // 400 per 2 s
  clock.Advance(30000);                 // nothing to send for a long time
  std::deque<std::uint32_t> taken;
  for (std::uint32_t t = 0; t < 6000; t += 5) {  // an opportunity every 5 ms
    if (handler.Free() > 0) {
      ASSERT_TRUE(handler.PutPackets(Packets(handler.Free())));
    }
    if (Take() != -1) taken.push_back(clock.Now().TickCount());
    clock.Advance(5);
  }
  EXPECT_LE(MostInAnyWindow(taken, 2000), 420u);
}

TEST_F(RAPHandlerTest, MaxPacketsZeroSendsNothing) {
  Set(RAPHandler::kMaxPackets, "0");
  EXPECT_TRUE(RunFields(clock, handler, 5000).empty());
}

TEST_F(RAPHandlerTest, ForcingOnlyBelowAPositiveMinimumWithPacketsWaiting) {
  const std::uint32_t now = clock.Now().TickCount();
  ASSERT_TRUE(handler.PutPackets(Packets(20)));
  EXPECT_FALSE(handler.NeedsForcing(now));  // Min Packets 0: never
  Set(RAPHandler::kMeanPeriode, "10");
  Set(RAPHandler::kMinPackets, "1");  // 10 per 10 s
  EXPECT_TRUE(handler.NeedsForcing(now));
  // Nine taken in the window: still below; the tenth reaches the minimum.
  for (int i = 0; i < 9; ++i) {
    clock.Advance(20);
    ASSERT_NE(Take(), -1);
  }
  EXPECT_TRUE(handler.NeedsForcing(clock.Now().TickCount()));
  ASSERT_NE(Take(), -1);
  EXPECT_FALSE(handler.NeedsForcing(clock.Now().TickCount()));
  // Once those have left the window, it asks again.
  clock.Advance(10000);
  EXPECT_TRUE(handler.NeedsForcing(clock.Now().TickCount()));
  // Empty: nothing to force.
  while (Take() != -1) {
  }
  EXPECT_FALSE(handler.NeedsForcing(clock.Now().TickCount()));
}

TEST(RAPHandlerRegistryTest, ServicesAreFoundByNameWithoutRegardToCase) {
  auto first = std::make_unique<RAPHandler>("Subtitles", false, Sequence{});
  RAPHandler second("EPG", true, Sequence{});
  EXPECT_EQ(RAPHandler::Find("subtitles"), first.get());
  EXPECT_EQ(RAPHandler::Find("EPG"), &second);
  EXPECT_EQ(RAPHandler::Find("Other"), nullptr);
  first.reset();
  EXPECT_EQ(RAPHandler::Find("Subtitles"), nullptr);
}

TEST_F(RAPHandlerTest, AnUnusedOpportunityIsCountedAndAnsweredFalse) {
  EXPECT_FALSE(handler.NoteUnusedOpportunity(1, clock.Now().TickCount()));
  EXPECT_EQ(handler.UnusedCounter().Total(), 1u);
}

}  // namespace
}  // namespace pagora
