#include "inserter/ts_output.h"

#include <gtest/gtest.h>

#include "ts_reader.h"

namespace pagora {
namespace {

AirField FieldWithPackets(std::uint64_t index, std::size_t packets) {
  AirField f;
  f.index = index;
  f.first_field = index % 2 == 0;
  f.time_ns = static_cast<std::int64_t>(index) * 20000000;
  f.line_count = 16;
  for (std::size_t i = 0; i < 16; ++i) {
    AirLine& l = f.lines[i];
    l.line = static_cast<std::uint16_t>((f.first_field ? 7 : 320) + i);
    if (i < packets) {
      l.slot[0] = l.slot[1] = 0x55;
      l.slot[2] = 0x27;
      for (std::size_t b = 0; b < 42; ++b) l.slot[3 + b] = static_cast<std::uint8_t>(i * 42 + b);
    }
  }
  return f;
}

TEST(TsMultiplexerTest, Crc32MatchesTheMpegCheckValue) {
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(TsMultiplexer::Crc32(check, sizeof check), 0x0376E6E7u);
}

TEST(TsMultiplexerTest, FieldsReadBackAsTheLinesThatCarriedPackets) {
  TsSettings settings;
  settings.initial_page = 0x888;
  TsMultiplexer mux(settings);
  std::vector<std::uint8_t> ts;
  std::vector<std::uint8_t> all;
  const std::size_t packets_per_field[] = {16, 0, 3, 15, 11, 4};
  for (std::size_t i = 0; i < std::size(packets_per_field); ++i) {
    mux.MultiplexField(FieldWithPackets(i, packets_per_field[i]), ts);
    all.insert(all.end(), ts.begin(), ts.end());
  }
  const testing::TsContent c = testing::ReadTransportStream(all);
  ASSERT_EQ(c.error, "");
  EXPECT_EQ(c.stream_type, 0x06);
  EXPECT_EQ(c.teletext_pid, settings.teletext_pid);
  ASSERT_EQ(c.teletext_descriptor.size(), 5u);
  EXPECT_EQ(std::string(c.teletext_descriptor.begin(), c.teletext_descriptor.begin() + 3), "eng");
  EXPECT_EQ(c.teletext_descriptor[3], 0x01 << 3 | 0);  // initial page, magazine 8 sent as 0
  EXPECT_EQ(c.teletext_descriptor[4], 0x88);
  EXPECT_EQ(c.pcr_count, std::size(packets_per_field));
  ASSERT_EQ(c.pes.size(), std::size(packets_per_field));
  for (std::size_t i = 0; i < c.pes.size(); ++i) {
    ASSERT_EQ(c.pes[i].lines.size(), packets_per_field[i]) << i;
    if (i > 0) {
      EXPECT_EQ(c.pes[i].pts - c.pes[i - 1].pts, 1800u);  // 20 ms at 90 kHz
    }
    for (std::size_t l = 0; l < c.pes[i].lines.size(); ++l) {
      const testing::TsLine& line = c.pes[i].lines[l];
      EXPECT_EQ(line.first_field, i % 2 == 0);
      EXPECT_EQ(line.line_offset, 7 + l);  // line 7 or 320 is offset 7
      EXPECT_EQ(line.packet[0], static_cast<std::uint8_t>(l * 42));
      EXPECT_EQ(line.packet[41], static_cast<std::uint8_t>(l * 42 + 41));
    }
  }
}

}  // namespace
}  // namespace pagora
