#include "teletext/ttx_packet.h"

#include <gtest/gtest.h>

#include "teletext/hamming.h"

namespace pagora {
namespace {

TEST(MragTest, MagazineEightIsSentAsZero) {
  TTXPacket packet;
  ASSERT_TRUE(packet.SetAddress(8, 0));
  EXPECT_EQ(Hamming84Decode(packet.bytes[0]), 0);
  EXPECT_EQ(Hamming84Decode(packet.bytes[1]), 0);
  int magazine = 0, row = -1;
  ASSERT_TRUE(packet.GetAddress(magazine, row));
  EXPECT_EQ(magazine, 8);
  EXPECT_EQ(row, 0);
}

TEST(MragTest, EveryAddressRoundTrips) {
  for (int magazine = 1; magazine <= 8; ++magazine) {
    for (int row = 0; row < 32; ++row) {
      std::array<std::uint8_t, 2> mrag{};
      ASSERT_TRUE(EncodeMrag(magazine, row, mrag));
      EXPECT_EQ(Hamming84Decode(mrag[0]), (magazine & 7) | (row & 1) << 3);
      EXPECT_EQ(Hamming84Decode(mrag[1]), row >> 1);
      int m = 0, r = 0;
      ASSERT_TRUE(DecodeMrag(mrag, m, r));
      EXPECT_EQ(m, magazine);
      EXPECT_EQ(r, row);
    }
  }
}

TEST(MragTest, RefusesOutOfRangeAndUndecodable) {
  std::array<std::uint8_t, 2> mrag = {0xAA, 0xBB};
  EXPECT_FALSE(EncodeMrag(0, 1, mrag));
  EXPECT_FALSE(EncodeMrag(9, 1, mrag));
  EXPECT_FALSE(EncodeMrag(1, 32, mrag));
  EXPECT_FALSE(EncodeMrag(1, -1, mrag));
  EXPECT_EQ(mrag, (std::array<std::uint8_t, 2>{0xAA, 0xBB}));

  ASSERT_TRUE(EncodeMrag(3, 5, mrag));
  mrag[1] ^= 0x81;  // two bits
  int m = 0, r = 0;
  EXPECT_FALSE(DecodeMrag(mrag, m, r));
  ASSERT_TRUE(EncodeMrag(3, 5, mrag));
  mrag[0] ^= 0x01;  // one bit: corrected
  EXPECT_TRUE(DecodeMrag(mrag, m, r));
  EXPECT_EQ(m, 3);
  EXPECT_EQ(r, 5);
}

TEST(ControlBlockTest, NewBlockIsCodedZeros) {
  const ControlBlock block;
  for (std::uint8_t b : block.bytes) EXPECT_EQ(b, Hamming84Nibble(0));
  EXPECT_EQ(block.PageByte(), 0u);
  EXPECT_EQ(block.Subcode(), 0);
  EXPECT_EQ(block.ControlBits(), 0);
  EXPECT_EQ(block.NationalOption(), 0);
}

TEST(ControlBlockTest, FieldsLandInTheirBytes) {
  ControlBlock block;
  block.SetPageByte(0x39);
  block.SetSubcode(0x3F7E);
  EXPECT_EQ(Hamming84Decode(block.bytes[0]), 9);
  EXPECT_EQ(Hamming84Decode(block.bytes[1]), 3);
  EXPECT_EQ(Hamming84Decode(block.bytes[2]), 0xE);
  EXPECT_EQ(Hamming84Decode(block.bytes[3]), 0x7);
  EXPECT_EQ(Hamming84Decode(block.bytes[4]), 0xF);
  EXPECT_EQ(Hamming84Decode(block.bytes[5]), 0x3);
  EXPECT_EQ(block.PageNumber(1), 0x139u);
  EXPECT_EQ(block.Subcode(), 0x3F7E);

  block.SetBit(ControlBit::kErasePage, true);
  EXPECT_EQ(Hamming84Decode(block.bytes[3]), 0xF);
  block.SetBit(ControlBit::kSubtitle, true);
  EXPECT_EQ(Hamming84Decode(block.bytes[5]), 0xB);
  block.SetBit(ControlBit::kInterruptedSequence, true);
  EXPECT_EQ(Hamming84Decode(block.bytes[6]), 0x4);
  block.SetBit(ControlBit::kMagazineSerial, true);
  block.SetNationalOption(5);
  EXPECT_EQ(Hamming84Decode(block.bytes[7]), 0xB);
  EXPECT_EQ(block.ControlBits(), 0xA5);
  EXPECT_EQ(block.NationalOption(), 5);
}

TEST(ControlBlockTest, SubcodeControlWordAndNationalOptionAreIndependent) {
  ControlBlock block;
  block.SetControlBits(0xFF);
  block.SetNationalOption(7);
  block.SetSubcode(0x1234);
  EXPECT_EQ(block.ControlBits(), 0xFF);  // C4, C5, C6 kept
  EXPECT_EQ(block.NationalOption(), 7);
  EXPECT_EQ(block.Subcode(), 0x1234);
  block.SetSubcode(0);
  EXPECT_EQ(block.ControlBits(), 0xFF);
  block.SetControlBits(0x00);
  EXPECT_EQ(block.NationalOption(), 7);
  block.SetSubcode(0x3F7F);
  EXPECT_EQ(block.Subcode(), 0x3F7F);
  EXPECT_EQ(block.ControlBits(), 0);
  block.SetNationalOption(0);
  EXPECT_EQ(block.Subcode(), 0x3F7F);

  for (unsigned bit = 0; bit < 8; ++bit) {
    ControlBlock one;
    one.SetBit(static_cast<ControlBit>(bit), true);
    EXPECT_EQ(one.ControlBits(), 1u << bit);
    EXPECT_TRUE(one.Bit(static_cast<ControlBit>(bit)));
    EXPECT_EQ(one.Subcode(), 0);
    EXPECT_EQ(one.NationalOption(), 0);
  }
}

TEST(ControlBlockTest, UndecodablePageByteSetsBit16) {
  ControlBlock block;
  block.SetPageByte(0x45);
  block.bytes[1] ^= 0x03;
  EXPECT_EQ(block.PageNumber(2) & kPageNumberDecodeError, kPageNumberDecodeError);
  block.SetPageByte(0x45);
  block.bytes[0] ^= 0x01;  // one bit: corrected
  EXPECT_EQ(block.PageNumber(2), 0x245u);
}

TEST(PageLinkTest, EncodesRelativeMagazineBits) {
  std::array<std::uint8_t, kPageLinkSize> bytes{};
  EncodePageLink({0x5A3, 0x3F7F}, bytes);
  EXPECT_EQ(Hamming84Decode(bytes[0]), 0x3);
  EXPECT_EQ(Hamming84Decode(bytes[1]), 0xA);
  EXPECT_EQ(Hamming84Decode(bytes[2]), 0xF);
  EXPECT_EQ(Hamming84Decode(bytes[3]), 0x7 | 0x8);  // magazine 5: bit 0
  EXPECT_EQ(Hamming84Decode(bytes[4]), 0xF);
  EXPECT_EQ(Hamming84Decode(bytes[5]), 0x3 | 0x8);  // magazine 5: bits 1-2 = 10
  PageLink link;
  ASSERT_TRUE(DecodePageLink(bytes, link));
  EXPECT_EQ(link, (PageLink{0x5A3, 0x3F7F}));
}

TEST(PageLinkTest, MagazineZeroDecodesAsEightAndBrokenBytesFail) {
  std::array<std::uint8_t, kPageLinkSize> bytes{};
  EncodePageLink({0x8FF, 0x3F7F}, bytes);
  PageLink link;
  ASSERT_TRUE(DecodePageLink(bytes, link));
  EXPECT_EQ(link.page, 0x8FFu);
  EncodePageLink({0x0FF, 0}, bytes);
  ASSERT_TRUE(DecodePageLink(bytes, link));
  EXPECT_EQ(link.page, 0x8FFu);

  for (std::size_t i = 0; i < kPageLinkSize; ++i) {
    EncodePageLink({0x123, 0x0001}, bytes);
    bytes[i] ^= 0x05;
    PageLink untouched{0x777, 7};
    EXPECT_FALSE(DecodePageLink(bytes, untouched)) << i;
    EXPECT_EQ(untouched, (PageLink{0x777, 7}));
  }
}

TEST(PageNumberTest, ValidCarrouselPageNumbers) {
  struct Case {
    std::uint32_t page;
    bool valid;
  };
  const Case cases[] = {{0x100, true},  {0x1FE, true},  {0x1FF, false}, {0x8FE, true},
                        {0x8FF, false}, {0x0FE, false}, {0x900, false}, {0x2F0, true},
                        {0x3A0, true},  {0x000, false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsValidCarrouselPageNumber(c.page), c.valid) << std::hex << c.page;
}

}  // namespace
}  // namespace pagora
