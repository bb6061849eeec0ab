#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transport/large_buffer.h"
#include "transport/slip_decoder.h"
#include "transport/slip_encoder.h"

namespace pagora {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::span<const char> AsChars(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Bytes Contents(const LargeBuffer<char, 4096>& buffer) {
  Bytes out;
  for (auto c = buffer.Begin(); !c.AtEnd();) out.push_back(static_cast<std::uint8_t>(c.Next()));
  return out;
}

// Collects every completed frame.
class FrameRecorder : public SLIP_DecoderNotify {
 public:
  explicit FrameRecorder(const LargeBuffer<char, 4096>& buffer) : buffer_(buffer) {}
  void FrameBegin() override { ++begins; }
  void FrameEnd() override { frames.push_back(Contents(buffer_)); }
  bool FrameOverflow() override {
    ++overflows;
    return keep_on_overflow;
  }

  std::vector<Bytes> frames;
  int begins = 0;
  int overflows = 0;
  bool keep_on_overflow = false;

 private:
  const LargeBuffer<char, 4096>& buffer_;
};

struct DecodeCase {
  const char* name;
  Bytes input;
  std::vector<Bytes> frames;
};

const DecodeCase kDecodeCases[] = {
    {"escaped END",
     {0xC0, 0x30, 0x03, 0x02, 0x01, 0xDB, 0xDC, 0xC0},
     {{0x30, 0x03, 0x02, 0x01, 0xC0}}},
    {"escaped ESC", {0xC0, 0xDB, 0xDD, 0xC0}, {{0xDB}}},
    {"empty frames ignored", {0xC0, 0xC0, 0xC0, 0x30, 0x00, 0xC0}, {{0x30, 0x00}}},
    {"bytes before the first END", {0x11, 0x22, 0xDB, 0xDC, 0xC0, 0xAA, 0xC0}, {{0xAA}}},
    {"DB 41 drops both", {0xC0, 0x01, 0xDB, 0x41, 0x02, 0xC0}, {{0x01, 0x02}}},
    {"DB DB DC is one C0", {0xC0, 0xDB, 0xDB, 0xDC, 0xC0}, {{0xC0}}},
    {"DB DB DD is one DB", {0xC0, 0xDB, 0xDB, 0xDD, 0xC0}, {{0xDB}}},
    {"END closes and opens", {0xC0, 0xAA, 0xC0, 0xBB, 0xC0}, {{0xAA}, {0xBB}}},
    {"END after ESC closes the frame", {0xC0, 0xAA, 0xDB, 0xC0, 0xBB, 0xC0}, {{0xAA}, {0xBB}}},
    {"ESC END in an empty frame", {0xC0, 0xDB, 0xC0, 0xCC, 0xC0}, {{0xCC}}},
    {"no END at all", {0xAA, 0xBB, 0xDB, 0xDC}, {}},
    {"unfinished frame", {0xC0, 0xAA, 0xBB}, {}},
    {"raw DC and DD are data", {0xC0, 0xDC, 0xDD, 0xC0}, {{0xDC, 0xDD}}},
};

TEST(SLIP_Decoder, ByteCasesWholeAndBytewise) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    for (const bool bytewise : {false, true}) {
      LargeBuffer<char, 4096> buffer;
      FrameRecorder recorder(buffer);
      SLIP_Decoder decoder(buffer, recorder);
      if (bytewise) {
        for (std::size_t i = 0; i < c.input.size(); ++i)
          decoder.Decode(AsChars(c.input).subspan(i, 1));
      } else {
        decoder.Decode(AsChars(c.input));
      }
      EXPECT_EQ(recorder.frames, c.frames) << (bytewise ? "bytewise" : "whole");
      EXPECT_EQ(recorder.overflows, 0);
    }
  }
}

TEST(SLIP_Decoder, OverflowDropsTheFrameAndTheStreamGoesOn) {
  const Bytes input = {0xC0, 1, 2, 3, 4, 5, 0xC0, 6, 0xC0};
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    LargeBuffer<char, 4096> buffer;
    FrameRecorder recorder(buffer);
    recorder.keep_on_overflow = keep;
    SLIP_Decoder decoder(buffer, recorder, 3);
    decoder.Decode(AsChars(input));
    if (keep) {
      EXPECT_EQ(recorder.frames, (std::vector<Bytes>{{1, 2, 3, 4, 5}, {6}}));
      EXPECT_EQ(recorder.overflows, 2);  // asked for every byte beyond the maximum
    } else {
      // The fourth byte overflows: the frame is dropped, 5 is lost while hunting, the
      // END opens the next frame.
      EXPECT_EQ(recorder.frames, (std::vector<Bytes>{{6}}));
      EXPECT_EQ(recorder.overflows, 1);
    }
  }
}

TEST(SLIP_Decoder, ResetFromWithinFrameEndDropsTheRest) {
  LargeBuffer<char, 4096> buffer;
  struct Stopper : FrameRecorder {
    using FrameRecorder::FrameRecorder;
    void FrameEnd() override {
      FrameRecorder::FrameEnd();
      decoder->Reset();
    }
    SLIP_Decoder* decoder = nullptr;
  } recorder(buffer);
  SLIP_Decoder decoder(buffer, recorder);
  recorder.decoder = &decoder;
  const Bytes input = {0xC0, 0xAA, 0xC0, 0xBB, 0xC0};
  decoder.Decode(AsChars(input));
  EXPECT_EQ(recorder.frames, (std::vector<Bytes>{{0xAA}}));
  EXPECT_EQ(decoder.GetState(), SLIP_Decoder::State::kHunting);
  // A later call decodes normally again.
  decoder.Decode(AsChars(input));
  EXPECT_EQ(recorder.frames.size(), 2u);
}

TEST(SLIP_Encoder, EscapesWhileEncoding) {
  LargeBuffer<char, 4096> out;
  SLIP_Encoder::EncodeFrame(Bytes{0x30, 0x03, 0x02, 0x01, 0xC0}, out);
  EXPECT_EQ(Contents(out), (Bytes{0xC0, 0x30, 0x03, 0x02, 0x01, 0xDB, 0xDC, 0xC0}));
  out.Reset();
  SLIP_Encoder encoder(out);
  encoder.BeginFrame();
  encoder.Put(0xDB);
  encoder.Put(0x41);
  encoder.EndFrame();
  EXPECT_EQ(Contents(out), (Bytes{0xC0, 0xDB, 0xDD, 0x41, 0xC0}));
}

TEST(SLIP_Encoder, EveryByteValueRoundTrips) {
  Bytes all;
  for (int round = 0; round < 40; ++round) {  // long enough to span several blocks
    for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  }
  LargeBuffer<char, 4096> wire;
  SLIP_Encoder::EncodeFrame(all, wire);
  SLIP_Encoder::EncodeFrame(Bytes{0xC0}, wire);  // a second frame right behind
  const Bytes encoded = Contents(wire);
  EXPECT_EQ(encoded.size(), all.size() + 40 * 2 + 2 + 4);

  LargeBuffer<char, 4096> frame;
  FrameRecorder recorder(frame);
  SLIP_Decoder decoder(frame, recorder);
  decoder.Decode(AsChars(encoded));
  ASSERT_EQ(recorder.frames.size(), 2u);
  EXPECT_EQ(recorder.frames[0], all);
  EXPECT_EQ(recorder.frames[1], Bytes{0xC0});
}

TEST(LargeBuffer, GrowsInBlocksAndResetKeepsTheFirst) {
  LargeBuffer<char, 4096> buffer;
  EXPECT_EQ(buffer.Blocks(), 0u);
  EXPECT_TRUE(buffer.Begin().AtEnd());
  std::string data(4096 * 2 + 100, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  buffer.Append(std::span<const char>(data.data(), 10));
  buffer.Append(std::span<const char>(data.data() + 10, data.size() - 11));
  buffer.Append(data.back());
  EXPECT_EQ(buffer.Size(), data.size());
  EXPECT_EQ(buffer.Blocks(), 3u);

  // The cursor yields one block at a time, then what is left of the last.
  std::vector<std::size_t> chunks;
  std::string read;
  for (auto c = buffer.Begin(); !c.AtEnd();) {
    const auto chunk = c.Chunk();
    chunks.push_back(chunk.size());
    read.append(chunk.data(), chunk.size());
    c.Advance(chunk.size());
  }
  EXPECT_EQ(chunks, (std::vector<std::size_t>{4096, 4096, 100}));
  EXPECT_EQ(read, data);

  buffer.Reset();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Blocks(), 1u);
  buffer.Append('x');
  EXPECT_EQ(buffer.Blocks(), 1u);
  auto c = buffer.Begin();
  EXPECT_EQ(c.Next(), 'x');
  EXPECT_TRUE(c.AtEnd());
}

TEST(LargeBuffer, CursorSeesAppendsMadeAfterIt) {
  LargeBuffer<char, 4> buffer;
  auto c = buffer.Begin();  // made while the buffer has no block at all
  buffer.Append(std::span<const char>("abcd", 4));
  c.Advance(4);  // at the end of the only block
  EXPECT_TRUE(c.AtEnd());
  buffer.Append('e');
  ASSERT_FALSE(c.AtEnd());
  EXPECT_EQ(c.Chunk().size(), 1u);
  EXPECT_EQ(c.Next(), 'e');
  EXPECT_EQ(c.Consumed(), 5u);
}

TEST(LargeBuffer, MovesAndFreesLongChains) {
  LargeBuffer<char, 16> a;
  for (int i = 0; i < 200000; ++i) a.Append('q');  // 12500 blocks, freed iteratively
  LargeBuffer<char, 16> b(std::move(a));
  EXPECT_EQ(b.Size(), 200000u);
  EXPECT_EQ(a.Size(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is empty
  a.Append('r');
  EXPECT_EQ(a.Size(), 1u);
  b = std::move(a);
  EXPECT_EQ(b.Size(), 1u);
}

}  // namespace
}  // namespace pagora
