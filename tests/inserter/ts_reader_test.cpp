// The test-side demultiplexer must count continuity exactly as a receiver does, or the
// transport stream tests that rely on it prove nothing.
#include "ts_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace pagora::testing {
namespace {

struct Packet {
  std::uint16_t pid;
  bool payload;  // otherwise adaptation field only
  unsigned counter;
  std::uint8_t fill;  // payload bytes; the same fill and header make a duplicate
};

std::vector<std::uint8_t> Stream(const std::vector<Packet>& packets) {
  std::vector<std::uint8_t> ts;
  for (const Packet& p : packets) {
    const std::size_t at = ts.size();
    ts.resize(at + 188, p.fill);
    ts[at] = 0x47;
    ts[at + 1] = static_cast<std::uint8_t>(p.pid >> 8);
    ts[at + 2] = static_cast<std::uint8_t>(p.pid & 0xFF);
    ts[at + 3] = static_cast<std::uint8_t>((p.payload ? 0x10 : 0x20) | p.counter);
    if (!p.payload) {
      ts[at + 4] = 183;
      ts[at + 5] = 0x00;  // no flags
    }
  }
  return ts;
}

TEST(TsReaderTest, CountsContinuityPerPidAsAReceiverDoes) {
  constexpr std::uint16_t kA = 0x100;
  constexpr std::uint16_t kB = 0x200;
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    bool continuous;
  };
  const Case cases[] = {
      {"payload counts up", {{kA, true, 3, 1}, {kA, true, 4, 2}, {kA, true, 5, 3}}, true},
      {"wraps after 15", {{kA, true, 15, 1}, {kA, true, 0, 2}}, true},
      {"a gap", {{kA, true, 3, 1}, {kA, true, 5, 2}}, false},
      {"no payload repeats the counter",
       {{kA, true, 5, 1}, {kA, false, 5, 0}, {kA, true, 6, 2}},
       true},
      {"no payload must not count up", {{kA, true, 5, 1}, {kA, false, 6, 0}}, false},
      {"payload after no payload counts up",
       {{kA, true, 5, 1}, {kA, false, 5, 0}, {kA, true, 5, 2}},
       false},
      {"the first packet of a PID may be without payload",
       {{kA, false, 15, 0}, {kA, true, 0, 1}},
       true},
      {"one duplicate", {{kA, true, 7, 1}, {kA, true, 7, 1}, {kA, true, 8, 2}}, true},
      {"two duplicates", {{kA, true, 7, 1}, {kA, true, 7, 1}, {kA, true, 7, 1}}, false},
      {"a repeated counter with other bytes", {{kA, true, 7, 1}, {kA, true, 7, 2}}, false},
      {"PIDs count apart",
       {{kA, true, 1, 1}, {kB, true, 9, 1}, {kA, true, 2, 2}, {kB, false, 9, 0}, {kB, true, 10, 2}},
       true},
      {"a PID does not follow another",
       {{kA, true, 1, 1}, {kB, true, 2, 1}, {kB, true, 2, 2}},
       false},
      {"null packets are not counted",
       {{0x1FFF, true, 0, 0xFF}, {0x1FFF, true, 0, 0xFF}, {0x1FFF, true, 9, 0xFF}},
       true},
  };
  for (const Case& c : cases) {
    const TsContent content = ReadTransportStream(Stream(c.packets));
    EXPECT_EQ(content.error.empty(), c.continuous) << c.name << ": " << content.error;
  }
}

}  // namespace
}  // namespace pagora::testing
