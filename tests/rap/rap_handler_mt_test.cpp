// The ring between a main-thread producer and a generator-thread consumer: every packet
// arrives once, whole and in order.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "rap/rap_handler.h"

namespace pagora {
namespace {

TEST(RAPHandlerThreadsTest, PacketsCrossTheRingWholeAndInOrder) {
  constexpr std::uint32_t kTotal = 200000;
  RAPHandler handler("Stream", true, Sequence{}, 64);
  std::string_view refusal;
  ASSERT_TRUE(handler.SetConfigItem(RAPHandler::kMaxPackets, "1e12", refusal));  // no limit
  std::atomic<bool> failed{false};

  std::thread consumer([&] {
    std::uint32_t expected = 0;
    std::array<std::uint8_t, kPacketSize> out{};
    while (expected < kTotal && !failed) {
      if (!handler.TakePacket(LinePacket(out), 0)) continue;
      for (std::size_t i = 0; i < kPacketSize; ++i) {
        if (out[i] != static_cast<std::uint8_t>(expected + i)) failed = true;
      }
      ++expected;
    }
  });
  std::vector<std::uint8_t> batch;
  for (std::uint32_t next = 0; next < kTotal && !failed;) {
    const std::uint32_t count = std::min<std::uint32_t>(1 + next % 5, kTotal - next);
    batch.resize(std::size_t{count} * kPacketSize);
    for (std::uint32_t p = 0; p < count; ++p) {
      for (std::size_t i = 0; i < kPacketSize; ++i) {
        batch[p * kPacketSize + i] = static_cast<std::uint8_t>(next + p + i);
      }
    }
    if (handler.PutPackets(batch)) next += count;
  }
  consumer.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace pagora
