#include "inserter/virtual_inserter_card.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "inserter/t42_output.h"
#include "support/wait.h"

namespace pagora {
namespace {

using test_support::WaitUntil;

using namespace driver;

std::uint32_t Issue(DeviceControl& card, std::uint32_t code, std::vector<std::uint8_t> in,
                    std::size_t out_size) {
  std::vector<std::uint8_t> out(out_size);
  std::uint32_t returned = 0;
  if (!card.Control(code, in, out, returned) || returned != out_size) return 0xFFFFFFFF;
  return GetWord(out, 0);
}

void OpenAndConfigure(VirtualInserterCard& card) {
  std::vector<std::uint8_t> index(4, 0);
  ASSERT_EQ(Issue(card, kOpenCard, index, kOpenCardOut), kResultOk);
  std::vector<std::uint8_t> config(28, 0);
  PutWord(config, kControl, kControlInternalVideo);
  PutWord(config, kInsertFirst, 0x1FFFE);   // lines 7-22
  PutWord(config, kInsertSecond, 0x3FFFC);  // lines 320-335
  ASSERT_EQ(Issue(card, kWriteConfiguration, config, kResultOut), kResultOk);
}

std::vector<std::uint8_t> Field(std::uint32_t number) {
  std::vector<std::uint8_t> in(kWriteFieldIn, 0);
  PutWord(in, 0, number % 2 == 0 ? 1 : 0);
  PutWord(in, 1, 16);
  std::uint8_t* slot = in.data() + 8;  // one packet, on the first line
  slot[0] = slot[1] = 0x55;
  slot[2] = 0x27;
  slot[3] = static_cast<std::uint8_t>(number);
  return in;
}

TEST(VirtualInserterCardTest, FastModeWritesEveryPacketToTheT42Stream) {
  const std::string path = ::testing::TempDir() + "/fast.t42";
  {
    VirtualInserterCard card({}, /*fast=*/true);
    std::string error;
    card.AddOutput(std::make_unique<T42Output>(OpenByteSink(path, error)));
    OpenAndConfigure(card);
    ASSERT_EQ(Issue(card, kStartInserting, {}, kResultOut), kResultOk);
    for (std::uint32_t i = 0; i < 200; ++i) {
      ASSERT_EQ(Issue(card, kWriteField, Field(i), kResultOut), kResultOk);
    }
    ASSERT_TRUE(WaitUntil([&] { return card.fields_on_air() == 200; }));
    EXPECT_EQ(card.underflows(), 0u);
    ASSERT_EQ(Issue(card, kStopInserting, {}, kResultOut), kResultOk);
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  // Every field is 16 packets: the one packet on the first line, then filler packets
  // for the blank lines.
  const auto& filler = T42Output::FillerPacket();
  ASSERT_EQ(bytes.size(), 200u * 16 * 42);
  for (std::size_t i = 0; i < 200; ++i) {
    const char* field = bytes.data() + i * 16 * 42;
    EXPECT_EQ(static_cast<std::uint8_t>(field[0]), static_cast<std::uint8_t>(i));
    for (std::size_t line = 1; line < 16; ++line) {
      ASSERT_TRUE(
          std::equal(filler.begin(), filler.end(), field + line * 42,
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
          << "field " << i << " line " << line;
    }
  }
}

TEST(VirtualInserterCardTest, RealTimeCardPacesTheWriterAndShowsALateOneAsUnderflow) {
  VirtualInserterCard card;
  OpenAndConfigure(card);
  ASSERT_EQ(Issue(card, kStartInserting, {}, kResultOut), kResultOk);
  // Ten writes cannot all be taken at once: the queue holds four fields.
  for (std::uint32_t i = 0; i < 10; ++i) {
    ASSERT_EQ(Issue(card, kWriteField, Field(i), kResultOut), kResultOk);
  }
  EXPECT_GE(card.fields_on_air(), 6u);
  EXPECT_EQ(card.underflows(), 0u);
  // The writer stops: the queue runs dry and the card sends blank fields.
  ASSERT_TRUE(WaitUntil([&] { return card.underflows() > 0; }));
  std::vector<std::uint8_t> status(kReadStatusOut);
  std::uint32_t returned = 0;
  ASSERT_TRUE(card.Control(kReadStatus, {}, status, returned));
  EXPECT_TRUE(GetWord(status, 1) & kStatusUnderflow);
  EXPECT_GT(GetWord(status, 4), 0u);  // missing packets
  ASSERT_EQ(Issue(card, kStopInserting, {}, kResultOut), kResultOk);
}

// Start and stop requests may come from two threads (the generator thread starts and
// stops the card, the main thread disables and enables it). Whatever their order, a
// card that is inserting must keep putting fields on air, or a field write waits for
// ever; and the timing thread's handle must not be touched by both at once.
TEST(VirtualInserterCardTest, StartAndStopFromTwoThreadsKeepTheTimingWithTheInserting) {
  VirtualInserterCard card({}, /*fast=*/true);  // a fast card's timing stops at once
  OpenAndConfigure(card);
  std::thread generator([&] {
    for (int i = 0; i < 300; ++i) {
      Issue(card, kStartInserting, {}, kResultOut);
      Issue(card, kStopInserting, {}, kResultOut);
    }
  });
  for (int i = 0; i < 300; ++i) {
    Issue(card, kStopInserting, {}, kResultOut);
    Issue(card, kStartInserting, {}, kResultOut);
  }
  generator.join();

  ASSERT_EQ(Issue(card, kStartInserting, {}, kResultOut), kResultOk);
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (std::uint32_t i = 0; i < 8; ++i) {  // twice the queue: the card must consume
      Issue(card, kWriteField, Field(i), kResultOut);
      ++written;
    }
  });
  const bool all_taken = WaitUntil([&] { return written.load() == 8; });
  ASSERT_EQ(Issue(card, kStopInserting, {}, kResultOut), kResultOk);  // frees a stuck writer
  writer.join();
  EXPECT_TRUE(all_taken);
}

// The output clock: a reader slower than the air gets every field written, in order,
// and the card waits for it instead of dropping fields or sending blank ones; a stop
// while the reader stalls still ends the card's thread.
TEST(VirtualInserterCardTest, OutputClockGoesAtTheReadersPace) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string error;
  auto sink = OpenStreamSink(fds[1], error, SinkWrites::kWaitForReader);
  ASSERT_NE(sink, nullptr) << error;
  VirtualInserterCard card({}, VirtualCardClock::kOutput);
  card.AddOutput(std::make_unique<T42Output>(std::move(sink)));
  OpenAndConfigure(card);
  ASSERT_EQ(Issue(card, kStartInserting, {}, kResultOut), kResultOk);
  constexpr std::uint32_t kFields = 300;  // 200 kB: three times what the pipe holds
  std::thread generator([&] {
    for (std::uint32_t i = 0; i < kFields; ++i) {
      if (Issue(card, kWriteField, Field(i), kResultOut) != kResultOk) break;
    }
  });
  std::vector<std::uint8_t> stream;
  std::uint8_t chunk[300];  // a slow reader
  while (stream.size() < kFields * 16 * 42) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    ASSERT_GT(n, 0);
    stream.insert(stream.end(), chunk, chunk + n);
  }
  generator.join();
  EXPECT_EQ(card.underflows(), 0u);
  for (std::uint32_t i = 0; i < kFields; ++i) {
    ASSERT_EQ(stream[i * 16 * 42], static_cast<std::uint8_t>(i)) << "field " << i;
  }
  // The reader stops reading: the writer soon waits, and a stop still ends it all.
  std::thread stalled([&] {
    for (std::uint32_t i = 0; i < kFields; ++i) {
      if (Issue(card, kWriteField, Field(i), kResultOut) != kResultOk) break;
    }
  });
  ASSERT_TRUE(WaitUntil([&] {
    pollfd room{fds[1], POLLOUT, 0};
    return poll(&room, 1, 0) == 0;
  }));
  alarm(10);  // a stop that waits for the reader ends the test instead of hanging it
  ASSERT_EQ(Issue(card, kStopInserting, {}, kResultOut), kResultOk);
  stalled.join();
  alarm(0);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace pagora
