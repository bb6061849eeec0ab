#include "subtitles/newfor_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "subtitles/subtitle_desk.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the desk puts on air and which pages it holds back from the carousel.
class RecordingOutput final : public SubtitleOutput {
 public:
  bool Put(const TTXTransmitPage& page) override {
    if (refuse) return false;
    pages.push_back(page);
    return true;
  }
  void SetActive(std::uint32_t page, bool active) override {
    active_changes.push_back({page, active});
  }
  bool refuse = false;
  std::vector<TTXTransmitPage> pages;
  std::vector<std::pair<std::uint32_t, bool>> active_changes;
};

Bytes SetPage(unsigned page) {
  return {kNewforSetPage, Hamming84Nibble(0), Hamming84Nibble(page >> 8),
          Hamming84Nibble(page >> 4), Hamming84Nibble(page)};
}
Bytes SetLanguage(unsigned country) {
  return {kNewforSetPage, Hamming84Nibble(0), Hamming84Nibble(0), Hamming84Nibble(0),
          Hamming84Nibble(country)};
}
Bytes Buffer(const std::string& text, int row = 22) {
  Bytes b = {kNewforSetBuffer, Hamming84Nibble(1), Hamming84Nibble(static_cast<unsigned>(row) >> 4),
             Hamming84Nibble(static_cast<unsigned>(row) & 15)};
  std::string padded = "\x0d\x0b\x0b" + text + "\x0a\x0a";
  padded.resize(kNewforRowBytes, ' ');
  for (char c : padded) b.push_back(OddParity(static_cast<std::uint8_t>(c)));
  return b;
}
const Bytes kDisplay = {kNewforDisplay};
const Bytes kClear = {kNewforClear};
const Bytes kEnd = {kNewforSetPage, Hamming84Nibble(0), Hamming84Nibble(9), Hamming84Nibble(9),
                    Hamming84Nibble(9)};

std::string RowText(const TTXPacketPage& page, int row) {
  std::string text;
  for (const std::uint8_t b : page.Packet(row)) {
    const std::uint8_t c = StripParity(b);
    text += c >= 0x20 ? static_cast<char>(c) : '.';
  }
  return text;
}

class NewforSessionTest : public ::testing::Test {
 protected:
  // The answers to the bytes, sent at `now`.
  Bytes Send(NewforSession& session, const Bytes& bytes) {
    Bytes answer;
    session.Receive(bytes, now_, answer);
    return answer;
  }

  RecordingOutput output_;
  SubtitleDesk desk_{output_, 2000, 20000};
  NewforChannelDefaults defaults_;
  std::uint32_t now_ = 1000;
};

TEST_F(NewforSessionTest, DisplayPutsTheBufferOnAirAsASubtitleAndClearTakesItOff) {
  NewforSession session("ws", defaults_, desk_);
  EXPECT_EQ(Send(session, SetLanguage(1)), Bytes{kNewforAck});
  EXPECT_EQ(Send(session, Buffer("Guten Tag")), Bytes{kNewforAck});
  EXPECT_TRUE(output_.pages.empty());  // the buffer is not on air yet
  EXPECT_EQ(Send(session, kDisplay), Bytes{kNewforAck});
  ASSERT_EQ(output_.pages.size(), 1u);
  const TTXTransmitPage& shown = output_.pages[0];
  EXPECT_EQ(shown.PageNumber(), 0x888u);  // the link's default page
  EXPECT_TRUE(shown.Bit(ControlBit::kSubtitle));
  EXPECT_TRUE(shown.Bit(ControlBit::kErasePage));
  EXPECT_EQ(shown.NationalOption(), 4);  // German: C14
  EXPECT_EQ(RowText(shown, 22), "...Guten Tag..                          ");
  EXPECT_EQ(output_.active_changes, (std::vector<std::pair<std::uint32_t, bool>>{{0x888, true}}));

  EXPECT_EQ(Send(session, kClear), Bytes{kNewforAck});
  ASSERT_EQ(output_.pages.size(), 2u);
  EXPECT_TRUE(output_.pages[1].Bit(ControlBit::kErasePage));
  EXPECT_FALSE(output_.pages[1].IsPacketPresent(22));
}

TEST_F(NewforSessionTest, AShownSubtitleIsRepeatedWithoutEraseForViewersWhoTuneIn) {
  NewforSession session("ws", defaults_, desk_);
  Send(session, Buffer("Hello"));
  Send(session, kDisplay);
  desk_.TimeSlice(now_ + 1999);
  EXPECT_EQ(output_.pages.size(), 1u);
  desk_.TimeSlice(now_ + 2000);
  ASSERT_EQ(output_.pages.size(), 2u);
  EXPECT_FALSE(output_.pages[1].Bit(ControlBit::kErasePage));
  EXPECT_EQ(RowText(output_.pages[1], 22), RowText(output_.pages[0], 22));
  // A cleared page is not repeated.
  Send(session, kClear);
  desk_.TimeSlice(now_ + 10000);
  EXPECT_EQ(output_.pages.size(), 3u);
}

TEST_F(NewforSessionTest, APageTheOutputCannotTakeIsSentOnTheNextTimeSlice) {
  NewforSession session("ws", defaults_, desk_);
  Send(session, Buffer("Hello"));
  output_.refuse = true;
  EXPECT_EQ(Send(session, kDisplay), Bytes{kNewforAck});
  output_.refuse = false;
  desk_.TimeSlice(now_ + 20);
  ASSERT_EQ(output_.pages.size(), 1u);
  EXPECT_TRUE(output_.pages[0].Bit(ControlBit::kErasePage));
}

TEST_F(NewforSessionTest, ChannelsHaveTheirOwnPagesAndAPageBelongsToOneLinkAtATime) {
  defaults_.pages = {0x888, 0x889, 0, 0};
  NewforSession first("first", defaults_, desk_);
  NewforSession second("second", defaults_, desk_);
  Send(first, Buffer("one"));
  EXPECT_EQ(Send(first, kDisplay), Bytes{kNewforAck});
  // The second link's channel 1 is page 888 too: refused while the first owns it.
  Send(second, Buffer("two"));
  EXPECT_EQ(Send(second, kDisplay), Bytes{kNewforNak});
  const auto refusals = second.TakeRefusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].text, "display on page 888: another link subtitles it");
  // Its channel 2 has page 889 of its own.
  const Bytes channel2 = {kNewforSetChannel, Hamming84Nibble(2)};
  EXPECT_EQ(Send(second, channel2), Bytes{kNewforAck});
  Send(second, Buffer("two"));
  EXPECT_EQ(Send(second, kDisplay), Bytes{kNewforAck});
  EXPECT_EQ(output_.pages.back().PageNumber(), 0x889u);
  // A channel without a page refuses Display.
  const Bytes channel3 = {kNewforSetChannel, Hamming84Nibble(3)};
  Send(second, channel3);
  EXPECT_EQ(Send(second, kDisplay), Bytes{kNewforNak});

  // Once the first link ends subtitling, 888 is free for the second; the end leaves
  // an empty page on air and gives the page back to the carousel.
  EXPECT_EQ(Send(first, kEnd), Bytes{kNewforAck});
  EXPECT_FALSE(output_.pages.back().IsPacketPresent(22));
  EXPECT_EQ(output_.active_changes.back(), (std::pair<std::uint32_t, bool>{0x888, false}));
  Send(second, {kNewforSetChannel, Hamming84Nibble(1)});
  EXPECT_EQ(Send(second, kDisplay), Bytes{kNewforAck});
}

TEST_F(NewforSessionTest, ASilentOrDepartedWorkstationLosesItsSubtitleAfterTheClearTime) {
  auto session = std::make_unique<NewforSession>("ws", defaults_, desk_);
  Send(*session, Buffer("left behind"));
  Send(*session, kDisplay);
  session.reset();  // the connection went away
  desk_.TimeSlice(now_ + 19999);
  ASSERT_EQ(desk_.State().size(), 1u);
  EXPECT_TRUE(desk_.State()[0].showing);
  EXPECT_EQ(desk_.State()[0].rows, (std::vector<std::string>{"left behind"}));
  desk_.TimeSlice(now_ + 20000);
  EXPECT_TRUE(desk_.State().empty());
  EXPECT_FALSE(output_.pages.back().IsPacketPresent(22));
  EXPECT_EQ(output_.active_changes.back(), (std::pair<std::uint32_t, bool>{0x888, false}));
}

TEST_F(NewforSessionTest, EveryMessageGetsOneAnswerAndRefusalsSayWhy) {
  NewforSession session("ws", defaults_, desk_);
  Bytes bad = Buffer("x");
  bad[10] = EvenParity('x');
  Bytes stream = SetPage(0x801);
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.push_back(0x41);  // a stray byte: no message, no answer
  stream.insert(stream.end(), kDisplay.begin(), kDisplay.end());
  EXPECT_EQ(Send(session, stream), (Bytes{kNewforAck, kNewforNak, kNewforAck}));
  EXPECT_EQ(output_.pages.back().PageNumber(), 0x801u);
  const auto refusals = session.TakeRefusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].text, "message 0x8F: a row byte has even parity");
  EXPECT_EQ(session.Naks(), 1u);
  EXPECT_EQ(session.StrayBytes(), 1u);
  // A message cut off is NAKed once its time has passed.
  Bytes answer;
  session.Receive(Bytes{kNewforSetChannel}, now_, answer);
  session.TimeSlice(now_ + NewforDecoder::kMessageGapMs, answer);
  EXPECT_EQ(answer, Bytes{kNewforNak});
}

}  // namespace
}  // namespace pagora
