#include "subtitles/newfor_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teletext/hamming.h"

namespace pagora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = NewforMessage::Kind;

// A buffer message, coded by hand from the protocol description: the count byte, then
// each row's number as two Hamming bytes and 40 odd-parity bytes.
Bytes BufferMessage(std::vector<std::pair<int, std::string>> rows, bool clear = false) {
  Bytes b = {kNewforSetBuffer, Hamming84Nibble((clear ? 8u : 0u) + static_cast<unsigned>(rows.size()))};
  for (const auto& [row, text] : rows) {
    b.push_back(Hamming84Nibble(static_cast<unsigned>(row) >> 4));
    b.push_back(Hamming84Nibble(static_cast<unsigned>(row) & 15));
    std::string padded = text;
    padded.resize(kNewforRowBytes, ' ');
    for (char c : padded) b.push_back(OddParity(static_cast<std::uint8_t>(c)));
  }
  return b;
}

std::vector<NewforResult> Decode(const Bytes& bytes) {
  NewforDecoder decoder;
  std::vector<NewforResult> results;
  decoder.Feed(bytes, 0, results);
  return results;
}

TEST(NewforDecoderTest, FixedMessagesOfTheProtocolDescription) {
  struct Case {
    const char* what;
    Bytes bytes;
    Kind kind;
    std::uint32_t page;
    int value;  // language or channel
  };
  const Case cases[] = {
      // 0x0E, H 0, H 8, H 8, H 8: page 888.
      {"set page 888", {0x0E, 0x15, 0xD0, 0xD0, 0xD0}, Kind::kSetPage, 0x888, 0},
      {"set page 150", {0x0E, 0x15, 0x02, 0x73, 0x15}, Kind::kSetPage, 0x150, 0},
      {"language German", {0x0E, 0x15, 0x15, 0x15, 0x02}, Kind::kSetLanguage, 0, 1},
      {"language French", {0x0E, 0x15, 0x15, 0x15, 0x64}, Kind::kSetLanguage, 0, 4},
      {"end of subtitling", {0x0E, 0x15, 0xC7, 0xC7, 0xC7}, Kind::kEndSubtitling, 0, 0},
      {"display", {0x10}, Kind::kDisplay, 0, 0},
      {"clear", {0x98}, Kind::kClear, 0, 0},
      {"channel 3", {0x9B, 0x5E}, Kind::kSetChannel, 0, 3},
      // A single flipped bit in a Hamming byte is corrected (0xD0 -> 0xD1).
      {"corrected Hamming", {0x0E, 0x15, 0xD1, 0xD0, 0xD0}, Kind::kSetPage, 0x888, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto results = Decode(c.bytes);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].accepted) << NewforRefusalText(results[0].refusal);
    const NewforMessage& m = results[0].message;
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.page, c.page);
    EXPECT_EQ(c.kind == Kind::kSetChannel ? m.channel : m.language, c.value);
  }
}

TEST(NewforDecoderTest, ABufferCarriesItsRowsAsTheyGoOnAir) {
  const Bytes bytes = BufferMessage({{22, "\x0d\x0b\x0bHello"}, {23, "\x0d\x0b\x0bworld"}}, true);
  ASSERT_EQ(bytes.size(), 2u + 2 * 42);
  const auto results = Decode(bytes);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].accepted);
  const NewforMessage& m = results[0].message;
  EXPECT_EQ(m.kind, Kind::kSetBuffer);
  EXPECT_TRUE(m.clear_before);
  ASSERT_EQ(m.row_count, 2);
  EXPECT_EQ(m.rows[0].row, 22);
  EXPECT_EQ(m.rows[1].row, 23);
  EXPECT_EQ(m.rows[0].data[3], OddParity('H'));
  EXPECT_EQ(m.rows[1].data[39], OddParity(' '));
}

TEST(NewforDecoderTest, RefusedMessagesSayWhy) {
  Bytes even_parity = BufferMessage({{22, "text"}});
  even_parity[2 + 2 + 5] = EvenParity('x');
  Bytes bad_row = BufferMessage({{25, "text"}});
  Bytes row_zero = BufferMessage({{0, "text"}});
  struct Case {
    const char* what;
    Bytes bytes;
    NewforRefusal refusal;
  };
  const Case cases[] = {
      {"two bits wrong in a Hamming byte", {0x0E, 0x15, 0xD3, 0xD0, 0xD0}, NewforRefusal::kBadHamming},
      {"a data byte with even parity", even_parity, NewforRefusal::kBadParity},
      {"row 25", bad_row, NewforRefusal::kBadRowNumber},
      {"row 0", row_zero, NewforRefusal::kBadRowNumber},
      {"no rows", {kNewforSetBuffer, Hamming84Nibble(0)}, NewforRefusal::kBadRowCount},
      {"magazine 9, page 98", {0x0E, 0x15, 0xC7, 0xC7, 0xD0}, NewforRefusal::kBadMagazine},
      {"magazine 10", {0x0E, 0x15, 0x8C, 0x15, 0x15}, NewforRefusal::kBadMagazine},
      {"language code 8", {0x0E, 0x15, 0x15, 0x15, 0xD0}, NewforRefusal::kBadMagazine},
      {"channel 5", {0x9B, 0x73}, NewforRefusal::kBadChannel},
      {"channel 0", {0x9B, 0x15}, NewforRefusal::kBadChannel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto results = Decode(c.bytes);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].accepted);
    EXPECT_EQ(results[0].refusal, c.refusal);
  }
}

TEST(NewforDecoderTest, MessagesSplitAnywhereAndStrayBytesBetweenThem) {
  Bytes stream = {0x41, 0x42};  // noise before the first message
  const Bytes page = {0x0E, 0x15, 0xD0, 0xD0, 0xD0};
  const Bytes buffer = BufferMessage({{22, "Hello"}});
  stream.insert(stream.end(), page.begin(), page.end());
  stream.insert(stream.end(), buffer.begin(), buffer.end());
  stream.push_back(0x10);
  stream.push_back(0x20);  // noise after
  stream.push_back(0x98);
  // Fed one byte at a time, the stream gives the same messages.
  NewforDecoder decoder;
  std::vector<NewforResult> results;
  for (const std::uint8_t byte : stream) decoder.Feed({&byte, 1}, 0, results);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].message.kind, Kind::kSetPage);
  EXPECT_EQ(results[1].message.kind, Kind::kSetBuffer);
  EXPECT_EQ(results[2].message.kind, Kind::kDisplay);
  EXPECT_EQ(results[3].message.kind, Kind::kClear);
  EXPECT_EQ(decoder.StrayBytes(), 3u);
}

TEST(NewforDecoderTest, AMessageCutOffIsRefusedAndTheNextOneIsRead) {
  NewforDecoder decoder;
  std::vector<NewforResult> results;
  const Bytes buffer = BufferMessage({{22, "Hello"}});
  decoder.Feed(std::span(buffer).first(20), 1000, results);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(decoder.InMessage());
  // Nothing more within the gap: the next pass refuses the partial message.
  decoder.Expire(1000 + NewforDecoder::kMessageGapMs - 1, results);
  EXPECT_TRUE(results.empty());
  decoder.Expire(1000 + NewforDecoder::kMessageGapMs, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].refusal, NewforRefusal::kIncomplete);
  EXPECT_EQ(results[0].control, kNewforSetBuffer);
  // A late rest after the gap does not join the old start.
  results.clear();
  const Bytes display = {0x10};
  decoder.Feed(display, 5000, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message.kind, Kind::kDisplay);
}

}  // namespace
}  // namespace pagora
