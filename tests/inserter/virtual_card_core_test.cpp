#include "inserter/virtual_card_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace pagora {
namespace {

using namespace driver;

// Issues one request with buffers of the exact sizes and returns the output.
struct Answer {
  bool issued = false;
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> out;
  std::uint32_t result() const { return GetWord(out, 0); }
  std::uint32_t word(std::size_t i) const { return GetWord(out, i); }
};

Answer Request(VirtualCardCore& card, std::uint32_t code, std::vector<std::uint8_t> in,
               std::size_t out_size) {
  Answer a;
  a.out.assign(out_size, 0xCC);
  a.issued = card.Control(code, in, a.out, a.returned);
  return a;
}

std::vector<std::uint8_t> Words(std::initializer_list<std::uint32_t> words, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::size_t i = 0;
  for (auto w : words) PutWord(bytes, i++, w);
  return bytes;
}

class VirtualCardCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Request(card_, kOpenCard, Words({0}, 4), kOpenCardOut).result(), kResultOk);
  }
  std::uint32_t Configure(std::initializer_list<std::uint32_t> words) {
    return Request(card_, kWriteConfiguration, Words(words, 28), kResultOut).result();
  }
  std::uint32_t Status() { return Request(card_, kReadStatus, {}, kReadStatusOut).word(1); }
  std::uint32_t WriteField(bool first, std::uint32_t slots, std::uint8_t fill) {
    std::vector<std::uint8_t> in(kWriteFieldIn, 0);
    PutWord(in, 0, first ? 1 : 0);
    PutWord(in, 1, slots);
    for (std::uint32_t s = 0; s < slots; ++s) {
      std::uint8_t* slot = in.data() + 8 + s * kSlotSize;
      slot[0] = slot[1] = 0x55;
      slot[2] = 0x27;
      std::fill(slot + 3, slot + kSlotSize, fill);
    }
    return Request(card_, kWriteField, in, kResultOut).result();
  }
  VirtualCardCore card_;
};

TEST_F(VirtualCardCoreTest, AnswersEveryRequestWithItsExactSize) {
  const Answer version = Request(card_, kGetVersion, Words({255}, 4), kGetVersionOut);
  EXPECT_EQ(version.returned, kGetVersionOut);
  EXPECT_EQ(version.result(), kResultOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(version.out.data() + 8),
               "Pagora virtual inserter card");

  const Answer open = Request(card_, kOpenCard, Words({0}, 4), kOpenCardOut);
  EXPECT_EQ(open.returned, kOpenCardOut);
  EXPECT_EQ(open.word(1) & kCapStandardMask, 0u);  // PAL
  EXPECT_TRUE(open.word(1) & kCapInternalGenerator);

  const struct {
    std::uint32_t code;
    std::size_t in;
    std::size_t out;
  } shapes[] = {{kReadConfiguration, 0, 32},
                {kStartInserting, 0, 4},
                {kStopInserting, 0, 4},
                {kReadStatus, 0, 20},
                {kI2CRead, 8, 260}};
  for (const auto& s : shapes) {
    std::vector<std::uint8_t> in(s.in, 0);
    if (s.code == kI2CRead) in = Words({kEncoderChipAddress, 1}, 8);
    const Answer a = Request(card_, s.code, in, s.out);
    EXPECT_TRUE(a.issued);
    EXPECT_EQ(a.returned, s.out) << std::hex << s.code;
    EXPECT_EQ(a.result(), kResultOk) << std::hex << s.code;
  }
}

TEST_F(VirtualCardCoreTest, RefusesBadSizesAndMasks) {
  EXPECT_EQ(Request(card_, kReadStatus, {}, 16).result(), kResultParameter);
  EXPECT_EQ(Request(card_, kWriteConfiguration, Words({}, 24), 4).result(), kResultParameter);
  EXPECT_EQ(Request(card_, 0x80002008, {}, 4).result(), kResultParameter);  // unknown code
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> tiny(2);
  EXPECT_FALSE(card_.Control(kReadStatus, {}, tiny, returned));

  const struct {
    std::initializer_list<std::uint32_t> words;
    std::uint32_t result;
  } cases[] = {
      {{0, 0x20000, 0, 0, 0, 0, 0}, kResultParameter},      // first field limit
      {{0, 0, 0x40000, 0, 0, 0, 0}, kResultParameter},      // second field limit
      {{0, 0x1FFFF, 0x3FFFF, 0, 0, 0, 0}, kResultOk},       // all lines
      {{0, 0x0001, 0, 0x0001, 0, 0, 0}, kResultParameter},  // insert and AUX share a line
      {{0, 0, 0, 0, 0x0004, 0, 0x0004}, kResultParameter},  // AUX and blank share a line
      {{0, 0x00F0, 0x0F00, 0x0001, 0x0002, 0x0004, 0x0008}, kResultOk},
  };
  for (const auto& c : cases) EXPECT_EQ(Configure(c.words), c.result);
  // The refused configurations left the last accepted one.
  EXPECT_EQ(card_.configuration(kInsertFirst), 0x00F0u);
}

TEST_F(VirtualCardCoreTest, EmulatesTheEncoderOnI2C) {
  std::vector<std::uint8_t> write = Words({kEncoderChipAddress, 3}, kI2CWriteIn);
  write[8] = 0xCC;  // sub-address, then two consecutive registers
  write[9] = 0x64;
  write[10] = 0x80;
  EXPECT_EQ(Request(card_, kI2CWrite, write, 4).result(), kResultOk);
  EXPECT_EQ(card_.encoder_register(0xCC), 0x64);
  EXPECT_EQ(card_.encoder_register(0xCE), 0x80);

  const Answer id = Request(card_, kI2CRead, Words({kEncoderChipAddress, 1}, 8), kI2COut);
  EXPECT_EQ(id.out[4] >> 5, 5);  // version in bits 5-7

  write = Words({0x20, 2}, kI2CWriteIn);  // no chip there
  EXPECT_EQ(Request(card_, kI2CWrite, write, 4).result(), kResultNoAcknowledge);
  EXPECT_EQ(Request(card_, kI2CRead, Words({kEncoderChipAddress, 257}, 8), kI2COut).result(),
            kResultParameter);
}

TEST_F(VirtualCardCoreTest, PutsQueuedFieldsOnTheInsertLinesAndBlanksOnUnderflow) {
  ASSERT_EQ(Configure({kControlInternalVideo, 0x1FFFE, 0x3FFFC, 0, 0, 0, 0}), kResultOk);
  ASSERT_EQ(Request(card_, kStartInserting, {}, 4).result(), kResultOk);
  EXPECT_TRUE(Status() & kStatusNextFieldFirst);
  ASSERT_EQ(WriteField(true, 2, 0x11), kResultOk);
  EXPECT_FALSE(Status() & kStatusNextFieldFirst);  // the next write fills a second field

  const AirField& first = card_.ConsumeField(0);
  EXPECT_FALSE(first.underflow);
  ASSERT_EQ(first.line_count, 2u);
  EXPECT_EQ(first.lines[0].line, 7);  // bit 0 of the mask is line 6, which is not inserted
  EXPECT_EQ(first.lines[1].line, 8);
  EXPECT_EQ(first.lines[1].packet()[0], 0x11);

  const AirField& second = card_.ConsumeField(20000000);  // nothing queued
  EXPECT_TRUE(second.underflow);
  EXPECT_EQ(second.line_count, 0u);
  const Answer status = Request(card_, kReadStatus, {}, kReadStatusOut);
  EXPECT_TRUE(status.word(1) & kStatusUnderflow);
  EXPECT_EQ(status.word(2), 2u);              // fields (IRQs)
  EXPECT_EQ(status.word(3), 2u);              // packets
  EXPECT_EQ(status.word(4), 16u);             // the second field's 16 insert lines went missing
  EXPECT_FALSE(Status() & kStatusUnderflow);  // reported once
}

TEST_F(VirtualCardCoreTest, ReportsSyncAndVideoSourceAsTheControlWordAndWorldSay) {
  ASSERT_EQ(Configure({kControlInternalVideo, 0, 0, 0, 0, 0, 0}), kResultOk);
  Status();
  EXPECT_EQ(Status() & (kStatusInSync | kStatusSyncLost | kStatusExternalVideo), kStatusInSync);
  card_.SetExternalVideo(true);
  ASSERT_EQ(Configure({0, 0, 0, 0, 0, 0, 0}), kResultOk);  // to external video
  EXPECT_EQ(Status() & (kStatusInSync | kStatusSyncLost | kStatusExternalVideo),
            kStatusInSync | kStatusExternalVideo);
  card_.SetExternalVideo(false);  // the external signal goes away
  const std::uint32_t lost = Status();
  EXPECT_FALSE(lost & kStatusInSync);
  EXPECT_TRUE(lost & kStatusSyncLost);
  EXPECT_FALSE(Status() & kStatusSyncLost);
  ASSERT_EQ(Configure({kControlBypass, 0, 0, 0, 0, 0, 0}), kResultOk);
  EXPECT_TRUE(Status() & kStatusBypassing);
}

TEST_F(VirtualCardCoreTest, InjectedFailureAnswersOnce) {
  card_.FailNextRequest(kStartInserting, kResultInUse);
  EXPECT_EQ(Request(card_, kStartInserting, {}, 4).result(), kResultInUse);
  EXPECT_EQ(Request(card_, kStartInserting, {}, 4).result(), kResultOk);
}

// A card whose T42 output takes 16 packets a field: insert lines that need more are
// refused when inserting starts, and while inserting; the refusal names both.
TEST(VirtualCardCoreLinesTest, InsertLinesBeyondTheOutputsPacketsAreRefused) {
  struct Case {
    std::uint32_t first, second;
    bool starts;
    const char* lines;  // as the refusal names them
  };
  const Case cases[] = {
      {0x1FFFE, 0x3FFFC, true, ""},               // 7-22,320-335: 16 a field
      {0x1FFFF, 0x3FFFC, false, "6-22,320-335"},  // 17 in the first field
      {0x0001E, 0x3FFFF, false, "7-10,318-335"},  // 18 in the second
      {0x00000, 0x00000, true, ""},
  };
  for (const Case& c : cases) {
    VirtualCardSettings settings;
    settings.max_lines_per_field = 16;
    settings.lines_limit_name = "[VirtualCard] T42LinesPerField=16";
    VirtualCardCore card(settings);
    ASSERT_EQ(Request(card, kOpenCard, Words({0}, 4), kOpenCardOut).result(), kResultOk);
    ASSERT_EQ(
        Request(card, kWriteConfiguration, Words({0, c.first, c.second}, 28), kResultOut).result(),
        kResultOk);  // not inserting yet: any lines may be set
    const std::uint32_t start = Request(card, kStartInserting, {}, kResultOut).result();
    EXPECT_EQ(start, c.starts ? kResultOk : kResultParameter) << c.lines;
    EXPECT_EQ(card.inserting(), c.starts);
    const std::string refusal = card.TakeLinesRefusal();
    if (c.starts) {
      EXPECT_EQ(refusal, "");
      // Inserting: a configuration with too many lines is refused and changes nothing.
      EXPECT_EQ(Request(card, kWriteConfiguration, Words({0, 0x1FFFF, 0}, 28), kResultOut).result(),
                kResultParameter);
      EXPECT_EQ(card.configuration(kInsertFirst), c.first);
      EXPECT_NE(card.TakeLinesRefusal().find("need 17 packets"), std::string::npos);
      EXPECT_EQ(card.TakeLinesRefusal(), "");  // told once
    } else {
      EXPECT_NE(refusal.find(std::string("insert lines ") + c.lines + " need"), std::string::npos)
          << refusal;
      EXPECT_NE(refusal.find("[VirtualCard] T42LinesPerField=16"), std::string::npos) << refusal;
    }
  }
}

}  // namespace
}  // namespace pagora
