// The page file form: banner plus one page object, written as type 4 and read as any of
// the four page object types.
#include "pagefile/ttx_page_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "pagefile/io_multi_ttx_packet_page.h"
#include "pagefile/io_ttx_packet_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "pagefile/page_test_util.h"
#include "transport/ber_test_util.h"
#include "transport/io_object_encoder.h"

namespace pagora {
namespace {

using namespace testing_ber;  // NOLINT
using testing_page::MakeRichSet;
using testing_page::MakeSubpage;
using testing_page::SameAttributes;
using testing_page::SameTimedSet;

Bytes Banner() {
  return Bytes(kTTXPageFileBanner.begin(), kTTXPageFileBanner.end());
}

Bytes FileOf(IO_OutputObject& object) {
  return Cat({Banner(), IO_EncodeObject(object)});
}

// The banner's bytes, written out.
constexpr const char* kBannerHex = "4F 52 4C 45 58 20 54 65 6C 65 74 65 78 74 20 56 31 2E 30";

// The page of the fixtures: page 1A0 (magazine 1, control block of the coded nibbles
// 0 A 0 0 0 0 0 0, parity state 1) with row 1 of 40 "A", min subpage time 5000 ms, max
// not specified, row adaptive with clock mode 2 (modes 5); the set of that one subpage
// with min 1000 and max 60000 ms, default min not specified and default max 15000 ms.
TTXTransmitPage FixturePage() {
  TTXTransmitPage page;
  page.SetPageNumber(0x1A0);
  page.SetPacket(1, testing_page::TextPacket(std::string(40, 'A')));
  page.SetMinSubpageTime(5000);
  page.SetRowAdaptive(true);
  page.SetClockMode(2);
  return page;
}
MultiTTXTransmitPage FixtureSet() {
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(FixturePage());
  set.SetMinTransmitTime(1000);
  set.SetMaxTransmitTime(60000);
  set.SetDefaultMaxSubpageTime(15000);
  return set;
}

// A file of each page object type, its bytes (after the banner) written out by hand from
// the object layout: reading them gives the page, writing the page gives them.
TEST(TTXPageFileTest, EveryFileTypeAsFixedBytes) {
  ASSERT_EQ(Hex(kBannerHex), Banner());
  const TTXTransmitPage page = FixturePage();
  const MultiTTXTransmitPage set = FixtureSet();
  const struct {
    const char* name;
    const char* object_hex;
    std::function<Bytes()> write;
    std::function<void(const MultiTTXTransmitPage&)> check;  // the set read
  } cases[] = {
      {"type 1, packet page",
       "30 4B 02 01 01 02 01 01 30 43 30 41 02 01 01 04 08 15 8C 15 15 15 15 15 15 02 01 "
       "01 30 2F 30 2D 02 01 01 04 28 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41",
       [&] {
         IO_TTXPacketPage_NS_::OObj object(kPageFilePacketPage);
         object.SetPage(&page);
         return FileOf(object);
       },
       [&](const MultiTTXTransmitPage& read) {
         ASSERT_EQ(read.Count(), 1u);
         EXPECT_TRUE(read.Subpage(0).ContentEquals(page));
         EXPECT_TRUE(SameAttributes(read.Subpage(0), TTXTransmitPage()));
       }},
      {"type 2, page set",
       "30 51 02 01 02 02 01 01 30 49 30 47 30 45 30 43 30 41 02 01 01 04 08 15 8C 15 15 "
       "15 15 15 15 02 01 01 30 2F 30 2D 02 01 01 04 28 41 41 41 41 41 41 41 41 41 41 41 "
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
       "41 41",
       [&] {
         MultiTTXPacketPage plain;
         plain.Append(page);
         IO_MultiTTXPacketPage_NS_::OObj object(kPageFilePageSet);
         object.SetPageSet(&plain);
         return FileOf(object);
       },
       [&](const MultiTTXTransmitPage& read) {
         ASSERT_EQ(read.Count(), 1u);
         EXPECT_TRUE(read.Subpage(0).ContentEquals(page));
         EXPECT_TRUE(SameAttributes(read.Subpage(0), TTXTransmitPage()));
         EXPECT_EQ(read.MaxTransmitTime(), kTimingNotSpecified);
       }},
      {"type 3, transmit page",
       "30 5B 02 01 03 02 01 01 30 53 30 41 02 01 01 04 08 15 8C 15 15 15 15 15 15 02 01 "
       "01 30 2F 30 2D 02 01 01 04 28 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 30 0E 02 02 "
       "13 88 02 05 00 FF FF FF FF 02 01 05",
       [&] {
         IO_TTXTransmitPage_NS_::OObj object(kPageFileTransmitPage);
         object.SetPage(&page);
         return FileOf(object);
       },
       [&](const MultiTTXTransmitPage& read) {
         ASSERT_EQ(read.Count(), 1u);
         EXPECT_TRUE(read.Subpage(0).ContentEquals(page));
         EXPECT_TRUE(SameAttributes(read.Subpage(0), page));
       }},
      {"type 4, page set with timing: what the repository writes",
       "30 75 02 01 04 02 01 01 30 6D 30 6B 02 02 03 E8 02 03 00 EA 60 02 05 00 FF FF FF "
       "FF 02 02 3A 98 30 55 30 53 30 41 02 01 01 04 08 15 8C 15 15 15 15 15 15 02 01 01 "
       "30 2F 30 2D 02 01 01 04 28 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 "
       "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 30 0E 02 02 13 "
       "88 02 05 00 FF FF FF FF 02 01 05",
       [&] { return TTXEncodePageFile(set); },
       [&](const MultiTTXTransmitPage& read) { EXPECT_TRUE(SameTimedSet(read, set)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Cat({Hex(kBannerHex), Hex(c.object_hex)});
    EXPECT_EQ(ToHex(c.write()), ToHex(file));
    MultiTTXTransmitPage read;
    ASSERT_TRUE(TTXDecodePageFile(file, read));
    EXPECT_EQ(read.PageNumber(), 0x1A0u);
    c.check(read);
  }
}

TEST(TTXPageFileTest, RoundTripKeepsPacketsAttributesAndTimings) {
  const MultiTTXTransmitPage set = MakeRichSet();
  const Bytes file = TTXEncodePageFile(set);
  ASSERT_GT(file.size(), 19u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 19), Banner());
  EXPECT_EQ(file[19], 0x30);
  const std::size_t content = 20 + ((file[20] & 0x80) != 0 ? 1u + (file[20] & 0x7Fu) : 1u);
  EXPECT_EQ(ToHex(Bytes(file.begin() + static_cast<std::ptrdiff_t>(content),
                        file.begin() + static_cast<std::ptrdiff_t>(content) + 6)),
            "02 01 04 02 01 01");  // type 4, format 1

  MultiTTXTransmitPage read;
  ASSERT_TRUE(TTXDecodePageFile(file, read));
  EXPECT_TRUE(SameTimedSet(read, set));
  EXPECT_EQ(read.PageNumber(), 0x1A0u);
  EXPECT_TRUE(read.Subpage(0).IsPacketPresent(26, 15));
  EXPECT_TRUE(read.Subpage(0).IsPacketPresent(28, 1));
  EXPECT_TRUE(read.Subpage(0).HasX270());
}

TEST(TTXPageFileTest, EmptySetLayout) {
  const MultiTTXTransmitPage set;
  const Bytes none = Int(0xFFFFFFFF);
  EXPECT_EQ(ToHex(TTXEncodePageFile(set)),
            ToHex(Cat({Banner(), Object(4, 1, {Seq({none, none, none, none, Seq({})})})})));
  MultiTTXTransmitPage read;
  ASSERT_TRUE(TTXDecodePageFile(TTXEncodePageFile(set), read));
  EXPECT_TRUE(read.Empty());
}

TEST(TTXPageFileTest, StreamRoundTrip) {
  const MultiTTXTransmitPage set = MakeRichSet();
  std::stringstream stream;
  ASSERT_TRUE(TTXWritePageSet(stream, set));
  stream << "trailing bytes are not read";
  MultiTTXTransmitPage read;
  ASSERT_TRUE(TTXReadPageSet(stream, read));
  EXPECT_TRUE(SameTimedSet(read, set));

  std::ostringstream failing;
  failing.setstate(std::ios::badbit);
  EXPECT_FALSE(TTXWritePageSet(failing, set));
}

TEST(TTXPageFileTest, BannerDifferingInAnyByteIsNotRead) {
  const Bytes good = TTXEncodePageFile(MakeRichSet());
  for (std::size_t i = 0; i < kTTXPageFileBanner.size(); ++i) {
    for (int flip : {0x01, 0x20, 0x80}) {
      Bytes bad = good;
      bad[i] = static_cast<std::uint8_t>(bad[i] ^ flip);
      MultiTTXTransmitPage set;
      set.Append(MakeSubpage(0x100, 0, "kept"));
      set.SetMinTransmitTime(77);
      EXPECT_FALSE(TTXDecodePageFile(bad, set)) << "byte " << i;
      ASSERT_EQ(set.Count(), 1u);
      EXPECT_TRUE(set.Subpage(0).ContentEquals(MakeSubpage(0x100, 0, "kept")));
      EXPECT_EQ(set.MinTransmitTime(), 77);
    }
  }
}

TEST(TTXPageFileTest, BrokenFilesAreNotRead) {
  const Bytes good = TTXEncodePageFile(MakeRichSet());
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"banner cut short", Bytes(good.begin(), good.begin() + 18)},
      {"banner only", Banner()},
      {"object cut short", Bytes(good.begin(), good.end() - 1)},
      {"lower-case banner", Cat({Hex("6F"), Bytes(good.begin() + 1, good.end())})},
      {"a Page object of the protocol", Cat({Banner(), Object(15, 1, {})})},
      {"a command", Cat({Banner(), Object(5, 1, {Seq({Int(0x100)})})})},
      {"not an object", Cat({Banner(), Int(4)})},
      {"SLIP framed", Cat({Banner(), Hex("C0"), Bytes(good.begin() + 19, good.end())})},
  };
  for (const auto& c : cases) {
    MultiTTXTransmitPage set;
    EXPECT_FALSE(TTXDecodePageFile(c.bytes, set)) << c.name;
    EXPECT_TRUE(set.Empty()) << c.name;
  }
}

TEST(TTXPageFileTest, BytesAfterTheObjectAreIgnored) {
  const MultiTTXTransmitPage set = MakeRichSet();
  MultiTTXTransmitPage read;
  ASSERT_TRUE(TTXDecodePageFile(Cat({TTXEncodePageFile(set), Hex("FF FF 00 30")}), read));
  EXPECT_TRUE(SameTimedSet(read, set));
}

TEST(TTXPageFileTest, TypeOneFileGivesOneSubpageWithDefaultAttributes) {
  const TTXPacketPage page = MakeSubpage(0x321, 4, "type one");
  IO_TTXPacketPage_NS_::OObj object(kPageFilePacketPage);
  object.SetPage(&page);
  MultiTTXTransmitPage set;
  ASSERT_TRUE(TTXDecodePageFile(FileOf(object), set));
  ASSERT_EQ(set.Count(), 1u);
  EXPECT_TRUE(set.Subpage(0).ContentEquals(page));
  EXPECT_TRUE(SameAttributes(set.Subpage(0), TTXTransmitPage()));
  EXPECT_EQ(set.MinTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(set.PageNumber(), 0x321u);
}

TEST(TTXPageFileTest, TypeThreeFileAppendsThePageWithItsAttributes) {
  const MultiTTXTransmitPage rich = MakeRichSet();
  IO_TTXTransmitPage_NS_::OObj object(kPageFileTransmitPage);
  object.SetPage(&rich.Subpage(0));
  MultiTTXTransmitPage set;
  ASSERT_TRUE(TTXDecodePageFile(FileOf(object), set));
  ASSERT_EQ(set.Count(), 1u);
  EXPECT_TRUE(set.Subpage(0).ContentEquals(rich.Subpage(0)));
  EXPECT_TRUE(SameAttributes(set.Subpage(0), rich.Subpage(0)));
}

TEST(TTXPageFileTest, TypeTwoFileAssignsTheSubpagesWithoutTiming) {
  const MultiTTXTransmitPage rich = MakeRichSet();
  MultiTTXPacketPage plain;
  for (std::size_t i = 0; i < rich.Count(); ++i) plain.Append(rich.Subpage(i));
  IO_MultiTTXPacketPage_NS_::OObj object(kPageFilePageSet);
  object.SetPageSet(&plain);

  MultiTTXTransmitPage set = MakeRichSet();  // replaced, timings included
  set.Append(MakeSubpage(0x1A0, 9, "extra"));
  ASSERT_TRUE(TTXDecodePageFile(FileOf(object), set));
  ASSERT_EQ(set.Count(), rich.Count());
  EXPECT_EQ(set.MaxTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(set.DefaultMaxSubpageTime(), kTimingNotSpecified);
  for (std::size_t i = 0; i < set.Count(); ++i) {
    EXPECT_TRUE(set.Subpage(i).ContentEquals(rich.Subpage(i)));
    EXPECT_TRUE(SameAttributes(set.Subpage(i), TTXTransmitPage()));
  }
}

TEST(TTXPageFileTest, TypeFourFileReplacesTheTarget) {
  MultiTTXTransmitPage set;
  set.Append(MakeSubpage(0x100, 0, "old"));
  ASSERT_TRUE(TTXDecodePageFile(TTXEncodePageFile(MakeRichSet()), set));
  EXPECT_TRUE(SameTimedSet(set, MakeRichSet()));
}

TEST(TTXPageFileTest, FlatFormatFileGivesTheSameSet) {
  const Bytes control = Hex("15 15 15 15 15 15 15 15");
  const Bytes row(40, 0x41);
  Bytes ext(40, 0x20);
  ext[0] = 0x15;  // designation code 0
  const Bytes none = Int(0xFFFFFFFF);
  auto file = [&](std::int64_t format, const Bytes& subpage) {
    const Bytes set_fields = Cat({none, Int(1000), none, none});
    if (format == 0) return Cat({Banner(), Object(4, 0, {set_fields, Seq({subpage})})});
    return Cat({Banner(), Object(4, 1, {Seq({set_fields, Seq({subpage})})})});
  };
  const Bytes packets = Seq({Seq({Int(1), Str(row)}), Seq({Int(26), Str(ext)})});
  const Bytes flat_subpage = Seq({Int(2), Str(control), Int(1), packets, Int(500), none, Int(3)});
  const Bytes structured_subpage =
      Seq({Seq({Int(2), Str(control), Int(1), packets}), Seq({Int(500), none, Int(3)})});

  MultiTTXTransmitPage flat;
  MultiTTXTransmitPage structured;
  ASSERT_TRUE(TTXDecodePageFile(file(0, flat_subpage), flat));
  ASSERT_TRUE(TTXDecodePageFile(file(1, structured_subpage), structured));
  EXPECT_TRUE(SameTimedSet(flat, structured));
  ASSERT_EQ(flat.Count(), 1u);
  EXPECT_EQ(flat.MaxTransmitTime(), 1000);
  EXPECT_EQ(flat.Subpage(0).Magazine(), 2);
  EXPECT_TRUE(flat.Subpage(0).IsPacketPresent(1));
  EXPECT_TRUE(flat.Subpage(0).IsPacketPresent(26, 0));
  EXPECT_EQ(flat.Subpage(0).MinSubpageTime(), 500);
  EXPECT_TRUE(flat.Subpage(0).RowAdaptive());
  EXPECT_EQ(flat.Subpage(0).ClockMode(), 1);
}

}  // namespace
}  // namespace pagora
