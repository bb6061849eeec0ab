#include "inserter/ts_output.h"

#include <gtest/gtest.h>

#include "teletext/hamming.h"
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

std::vector<std::uint8_t> Multiplex(TsMultiplexer& mux, std::size_t fields,
                                    std::vector<std::size_t>* field_sizes = nullptr) {
  std::vector<std::uint8_t> ts;
  std::vector<std::uint8_t> all;
  for (std::size_t i = 0; i < fields; ++i) {
    mux.MultiplexField(FieldWithPackets(i, i * 7 % (driver::kMaxSlots + 1)), ts);
    if (field_sizes != nullptr) field_sizes->push_back(ts.size());
    all.insert(all.end(), ts.begin(), ts.end());
  }
  return all;
}

// A mux takes the stream as constant-rate input: every field is as long as the fullest
// one (null packets fill the rest) and the PCRs advance with the bytes at that rate.
TEST(TsMultiplexerTest, StreamHasAConstantRateThatThePcrsConfirm) {
  TsMultiplexer mux;
  std::vector<std::size_t> sizes;
  const std::vector<std::uint8_t> all = Multiplex(mux, 120, &sizes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(sizes[i], TsMultiplexer::kFieldBytes) << "field " << i;
  }
  const testing::TsContent c = testing::ReadTransportStream(all);
  ASSERT_EQ(c.error, "");
  EXPECT_GT(c.packets_per_pid.at(TsMultiplexer::kNullPid), 0u);
  ASSERT_EQ(c.pcrs.size(), 120u);
  for (std::size_t i = 1; i < c.pcrs.size(); ++i) {
    const std::uint64_t bytes = c.pcrs[i].byte_offset - c.pcrs[i - 1].byte_offset;
    const std::uint64_t ticks = c.pcrs[i].base - c.pcrs[i - 1].base;
    EXPECT_EQ(bytes * 8 * 90000, TsMultiplexer::kBitRate * ticks) << "PCR " << i;
  }
  EXPECT_EQ(TsMultiplexer::kBitRate, 601600u);
}

TEST(TsMultiplexerTest, SdtNamesTheTeletextServiceAtLeastEveryTwoSeconds) {
  struct Case {
    std::string configured;
    std::string sent;
  };
  const Case cases[] = {
      {"Pagora", "Pagora"},
      {"Kanal Zwei", "Kanal Zwei"},
      {"Télétexte", "\x15Télétexte"},  // not ASCII: sent as UTF-8, which the first byte says
      {std::string(70, 'x'), std::string(TsSettings::kMaxNameBytes, 'x')},
      // cut before a character, not inside it
      {std::string(63, 'x') + "é", std::string(63, 'x')},
  };
  for (const Case& c : cases) {
    TsSettings settings;
    settings.service_name = c.configured;
    TsMultiplexer mux(settings);
    const testing::TsContent ts = testing::ReadTransportStream(Multiplex(mux, 100));
    ASSERT_EQ(ts.error, "") << c.configured;
    EXPECT_GE(ts.sdt_count, 2u);  // 100 fields are two seconds
    ASSERT_EQ(ts.services.size(), 1u);
    EXPECT_EQ(ts.services[0].service_id, settings.service_id);
    EXPECT_EQ(ts.services[0].service_type, 0x03);  // teletext service
    EXPECT_TRUE(ts.services[0].running);
    EXPECT_EQ(ts.services[0].provider, "Pagora");
    EXPECT_EQ(ts.services[0].name, c.sent);
  }
}

// Records the writes it is given.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(bool datagrams, std::vector<std::size_t>& writes)
      : datagrams_(datagrams), writes_(writes) {}
  void Write(std::span<const std::uint8_t> bytes) override { writes_.push_back(bytes.size()); }
  bool datagrams() const override { return datagrams_; }

 private:
  bool datagrams_;
  std::vector<std::size_t>& writes_;
};

// A pipe that is full drops whole writes: a field must be one, or the stream would lose
// parts of fields. UDP receivers take seven TS packets per datagram.
// A field whose lines carry the given packets (MRAG and data, 42 bytes each).
AirField FieldOf(std::uint64_t index, const std::vector<std::array<std::uint8_t, 42>>& packets) {
  AirField f = FieldWithPackets(index, 0);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    AirLine& l = f.lines[i];
    l.slot[0] = l.slot[1] = 0x55;
    l.slot[2] = 0x27;
    std::copy(packets[i].begin(), packets[i].end(), l.slot.begin() + 3);
  }
  return f;
}

// A packet of magazine `mag`, row `row`; a header (row 0) of page `page` with C6 when
// `subtitle`.
std::array<std::uint8_t, 42> Packet(int mag, int row, int page = 0, bool subtitle = false) {
  std::array<std::uint8_t, 42> p{};
  p.fill(0x20);
  p[0] = Hamming84Nibble(static_cast<unsigned>((mag & 7) | (row & 1) << 3));
  p[1] = Hamming84Nibble(static_cast<unsigned>(row >> 1));
  if (row == 0) {
    p[2] = Hamming84Nibble(static_cast<unsigned>(page & 15));
    p[3] = Hamming84Nibble(static_cast<unsigned>(page >> 4 & 15));
    for (int i = 4; i < 10; ++i) p[static_cast<std::size_t>(i)] = Hamming84Nibble(0);
    p[7] = Hamming84Nibble(subtitle ? 8u : 0u);  // S4, C5, C6
  }
  return p;
}

TEST(TsMultiplexerTest, SubtitlePagesAreListedInThePmtAndSentAsSubtitleData) {
  const auto pages = std::make_shared<TsSubtitlePages>();
  TsSettings settings;
  settings.subtitle_pages = pages;
  TsMultiplexer mux(settings);
  std::vector<std::uint8_t> ts;
  std::vector<std::uint8_t> stream;
  const auto field = [&](std::uint64_t index,
                         const std::vector<std::array<std::uint8_t, 42>>& packets) {
    mux.MultiplexField(FieldOf(index, packets), ts);
    stream.insert(stream.end(), ts.begin(), ts.end());
  };
  // Magazine 8 carries subtitle page 888 (C6), magazine 1 an ordinary page.
  field(0, {Packet(8, 0, 0x88, true), Packet(8, 20), Packet(1, 0, 0x00), Packet(1, 1)});
  pages->Publish({{0x888, "ger"}});
  pages->Publish({{0x888, "ger"}});  // the same list again changes nothing
  for (std::uint64_t i = 1; i <= 10; ++i) field(i, {Packet(8, 22), Packet(1, 2)});
  // The subtitle ends: an ordinary header on magazine 8.
  field(11, {Packet(8, 0, 0x10), Packet(8, 1)});

  const testing::TsContent content = testing::ReadTransportStream(stream);
  ASSERT_EQ(content.error, "");
  std::vector<std::uint8_t> ids;
  for (const auto& pes : content.pes) {
    for (const auto& line : pes.lines) ids.push_back(line.data_unit_id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint8_t>{3, 3, 2, 2,  // field 0
                                            3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3,
                                            2, 3, 2,  // fields 1..10
                                            2, 2}));  // field 11
  // The list came in at field 10's tables: one new version, the initial page first.
  EXPECT_EQ(content.pmt_versions, 1u);
  EXPECT_EQ(content.pmt_version, 1);
  EXPECT_EQ(content.teletext_descriptor,
            (std::vector<std::uint8_t>{'e', 'n', 'g', 0x01 << 3 | 1, 0x00,  // 100, initial
                                       'g', 'e', 'r', 0x02 << 3 | 0, 0x88}));  // 888, subtitle
}

TEST(TsOutputTest, WritesAFieldAtOnceOrInDatagramsOfSevenPackets) {
  for (const bool datagrams : {false, true}) {
    std::vector<std::size_t> writes;
    TsOutput out(std::make_unique<RecordingSink>(datagrams, writes));
    out.WriteField(FieldWithPackets(0, 16));
    const std::vector<std::size_t> expected =
        datagrams ? std::vector<std::size_t>{7 * 188, TsMultiplexer::kFieldBytes - 7 * 188}
                  : std::vector<std::size_t>{TsMultiplexer::kFieldBytes};
    EXPECT_EQ(writes, expected) << datagrams;
  }
}

}  // namespace
}  // namespace pagora
