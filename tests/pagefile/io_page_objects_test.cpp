// The page objects on the wire: which packets are sent and in what order, the transmit
// attributes, and what the decoder refuses or leaves out of a page.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "pagefile/io_multi_ttx_packet_page.h"
#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_page_set_object.h"
#include "pagefile/io_ttx_packet_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "pagefile/page_test_util.h"
#include "pagefile/ttx_object_types.h"
#include "pagefile/ttx_page_file.h"
#include "teletext/hamming.h"
#include "transport/ber_byte_source.h"
#include "transport/ber_test_util.h"
#include "transport/io_object_encoder.h"
#include "transport/io_object_generator.h"

namespace pagora {
namespace {

using namespace testing_ber;  // NOLINT
using testing_page::ExtensionPacket;
using testing_page::TextPacket;

// Decodes the page objects as the ROZ/Uzo server carries them: Page (15) and PageSet (16).
class PageObjectGenerator final : public IO_ObjectGenerator {
 public:
  PageObjectGenerator() {
    AddCollector(std::make_unique<IO_TTXTransmitPage_NS_::IObjCollector>(kTTXPage));
    AddCollector(std::make_unique<IO_MultiTTXTransmitPage_NS_::IObjCollector>(kTTXPageSet));
  }
};

Bytes Data(const PacketData& p) {
  return Bytes(p.begin(), p.end());
}
Bytes Data(std::span<const std::uint8_t, kPacketDataSize> p) {
  return Bytes(p.begin(), p.end());
}
Bytes ControlOf(const TTXPacketPage& page) {
  return Bytes(page.Control().bytes.begin(), page.Control().bytes.end());
}

// The packet page part as written by hand.
Bytes PacketPart(const TTXPacketPage& page, std::initializer_list<std::pair<int, Bytes>> packets) {
  std::vector<Bytes> items;
  for (const auto& [row, data] : packets) items.push_back(Seq({Int(row), Str(data)}));
  return Seq({Int(page.Magazine()), Str(ControlOf(page)),
              Int(static_cast<std::int64_t>(page.Parity())), SeqOf(items)});
}

TEST(IOPageObjectsTest, OnlyPresentPacketsAreSent) {
  TTXPacketPage page;
  page.SetPageNumber(0x234);
  page.SetPacket(0, TextPacket("header"));
  page.SetPacket(1, TextPacket("row one"));
  IO_TTXPacketPage_NS_::OObj out;
  out.SetPage(&page);
  EXPECT_EQ(ToHex(IO_EncodeObject(out)),
            ToHex(Seq({Int(1), Int(1),
                       Seq({PacketPart(page, {{0, Data(TextPacket("header"))},
                                              {1, Data(TextPacket("row one"))}})})})));
}

TEST(IOPageObjectsTest, ExtensionPacketsFollowRow25InSlotOrder) {
  TTXPacketPage page;
  page.SetPacket(27, ExtensionPacket(0, 0x11));
  page.SetPacket(26, ExtensionPacket(3, 0x22));
  page.SetPacket(25, TextPacket("row 25"));
  IO_TTXPacketPage_NS_::OObj out;
  out.SetPage(&page);
  EXPECT_EQ(ToHex(IO_EncodeObject(out)),
            ToHex(Seq({Int(1), Int(1),
                       Seq({PacketPart(page, {{25, Data(TextPacket("row 25"))},
                                              {26, Data(ExtensionPacket(3, 0x22))},
                                              {27, Data(ExtensionPacket(0, 0x11))}})})})));
}

TEST(IOPageObjectsTest, TransmitAttributes) {
  TTXTransmitPage page;
  page.SetRowAdaptive(true);
  page.SetClockMode(2);
  page.SetMinSubpageTime(3000);
  IO_TTXTransmitPage_NS_::OObj out;
  out.SetPage(&page);
  const Bytes bytes = IO_EncodeObject(out);
  // Row adaptive + 2 x clock mode = 5; the unspecified max time is 4294967295.
  EXPECT_EQ(
      ToHex(bytes),
      ToHex(Object(15, 1, {PacketPart(page, {}), Seq({Int(3000), Int(0xFFFFFFFF), Int(5)})})));
  EXPECT_NE(ToHex(bytes).find("02 05 00 FF FF FF FF"), std::string::npos);

  PageObjectGenerator generator;
  BER_SpanSource source(bytes);
  const auto object = generator.DecodeObject(source);
  auto* decoded = dynamic_cast<IO_TTXTransmitPage_NS_::IObj*>(object.get());
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->page.RowAdaptive());
  EXPECT_EQ(decoded->page.ClockMode(), 2);
  EXPECT_EQ(decoded->page.MinSubpageTime(), 3000);
  EXPECT_EQ(decoded->page.MaxSubpageTime(), kTimingNotSpecified);
}

// A byte that no single-bit correction turns into a Hamming 8/4 code.
std::uint8_t UndecodableByte() {
  for (int b = 0; b < 256; ++b) {
    if (Hamming84Decode(static_cast<std::uint8_t>(b)) < 0) return static_cast<std::uint8_t>(b);
  }
  ADD_FAILURE() << "no undecodable byte";
  return 0;
}

// A Page object (type 15) with the given packet page part and default attributes.
Bytes PageObject(const Bytes& packet_part) {
  return Seq({Int(15), Int(1), Seq({packet_part, Seq({})})});
}

Bytes PacketPartRaw(std::int64_t magazine, const Bytes& control, std::int64_t parity,
                    std::vector<Bytes> items) {
  return Seq({Int(magazine), Str(control), Int(parity), SeqOf(items)});
}

TEST(IOPageObjectsTest, MalformedPageFieldsAreRefusedOrLeftOut) {
  const Bytes control = ControlOf(TTXPacketPage());
  const Bytes row = Data(TextPacket("text"));
  PacketData bad_code_packet = ExtensionPacket(0, 0x33);
  bad_code_packet[0] = UndecodableByte();
  const Bytes good_ext = Data(ExtensionPacket(4, 0x33));
  const struct {
    const char* name;
    Bytes part;
    bool accepted;
    int present;  // present packets of the decoded page
  } cases[] = {
      {"well formed", PacketPartRaw(3, control, 1, {Seq({Int(1), Str(row)})}), true, 1},
      {"control block of 7 bytes",
       PacketPartRaw(3, Bytes(control.begin(), control.end() - 1), 1, {}), false, 0},
      {"control block of 9 bytes", PacketPartRaw(3, Cat({control, Hex("15")}), 1, {}), false, 0},
      {"empty control block", PacketPartRaw(3, {}, 1, {}), false, 0},
      {"magazine 0", PacketPartRaw(0, control, 1, {}), false, 0},
      {"magazine 9", PacketPartRaw(9, control, 1, {}), false, 0},
      {"parity state 3", PacketPartRaw(1, control, 3, {}), false, 0},
      {"packet of 39 bytes left out",
       PacketPartRaw(
           1, control, 1,
           {Seq({Int(1), Str(Bytes(row.begin(), row.end() - 1))}), Seq({Int(2), Str(row)})}),
       true, 1},
      {"packet of 41 bytes left out",
       PacketPartRaw(1, control, 1, {Seq({Int(1), Str(Cat({row, Hex("20")}))})}), true, 0},
      {"row 29 left out", PacketPartRaw(1, control, 1, {Seq({Int(29), Str(row)})}), true, 0},
      {"huge row left out",
       PacketPartRaw(1, control, 1, {Seq({Int(0xFFFFFFFF), Str(row)}), Seq({Int(-1), Str(row)})}),
       true, 0},
      {"packet without its row left out", PacketPartRaw(1, control, 1, {Seq({})}), true, 0},
      {"undecodable designation code left out",
       PacketPartRaw(1, control, 1,
                     {Seq({Int(26), Str(Data(bad_code_packet))}), Seq({Int(28), Str(good_ext)})}),
       true, 1},
  };
  for (const auto& c : cases) {
    PageObjectGenerator generator;
    const Bytes bytes = PageObject(c.part);
    BER_SpanSource source(bytes);
    const auto object = generator.DecodeObject(source);
    ASSERT_EQ(object != nullptr, c.accepted) << c.name;
    if (!c.accepted) continue;
    const auto& page = dynamic_cast<IO_TTXTransmitPage_NS_::IObj&>(*object).page;
    EXPECT_EQ(page.PresentPacketCount(), c.present) << c.name;
  }
}

TEST(IOPageObjectsTest, PacketsAreStoredInTheirSlots) {
  const Bytes control = ControlOf(TTXPacketPage());
  PageObjectGenerator generator;
  const Bytes bytes =
      PageObject(PacketPartRaw(8, control, 2,
                               {Seq({Int(0), Str(Data(TextPacket("head")))}),
                                Seq({Int(28), Str(Data(ExtensionPacket(1, 7)))}),
                                Seq({Int(26), Str(Data(ExtensionPacket(15, 9)))})}));
  BER_SpanSource source(bytes);
  const auto object = generator.DecodeObject(source);
  ASSERT_NE(object, nullptr);
  const auto& page = dynamic_cast<IO_TTXTransmitPage_NS_::IObj&>(*object).page;
  EXPECT_EQ(page.Magazine(), 8);
  EXPECT_EQ(page.Parity(), ParityState::kAsDelivered);
  EXPECT_TRUE(page.IsPacketPresent(0));
  EXPECT_TRUE(page.IsPacketPresent(28, 1));
  EXPECT_TRUE(page.IsPacketPresent(26, 15));
  EXPECT_EQ(Data(page.Packet(26, 15)), Data(ExtensionPacket(15, 9)));
  EXPECT_EQ(page.PresentPacketCount(), 3);
}

TEST(IOPageObjectsTest, PageSetWithoutTiming) {
  MultiTTXPacketPage set;
  TTXPacketPage a;
  a.SetPageNumber(0x150);
  a.SetPacket(3, TextPacket("a"));
  TTXPacketPage b;
  b.SetPageNumber(0x150);
  b.SetSubcode(2);
  set.Append(a);
  set.Append(b);
  IO_MultiTTXPacketPage_NS_::OObj out;
  out.SetPageSet(&set);
  const Bytes bytes = IO_EncodeObject(out);
  EXPECT_EQ(ToHex(bytes),
            ToHex(Object(2, 1,
                         {Seq({Seq({Seq({PacketPart(a, {{3, Data(TextPacket("a"))}})}),
                                    Seq({PacketPart(b, {})})})})})));

  IO_ObjectGenerator generator;
  generator.AddCollector(std::make_unique<IO_MultiTTXPacketPage_NS_::IObjCollector>());
  BER_SpanSource source(bytes);
  const auto object = generator.DecodeObject(source);
  auto* decoded = dynamic_cast<IO_MultiTTXPacketPage_NS_::IObj*>(object.get());
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(decoded->set.Count(), 2u);
  EXPECT_TRUE(decoded->set.Subpage(0).ContentEquals(a));
  EXPECT_TRUE(decoded->set.Subpage(1).ContentEquals(b));
}

// Every way a page set comes in, with n subpage items of 7 bytes each (a subpage whose
// packet page part sets only the magazine): the subpages decoded, or -1 when refused.
struct SetInput {
  const char* name;
  std::function<int(std::size_t n)> decode;
};

std::vector<Bytes> SubpageItems(std::size_t n) {
  return std::vector<Bytes>(n, Seq({Seq({Int(1)})}));
}
Bytes TimedSetPart(std::size_t n) {
  return Seq({Int(1000), Int(2000), Int(3000), Int(4000), SeqOf(SubpageItems(n))});
}
template <class Generator, class IObj>
int DecodeSetObject(const Bytes& bytes, std::function<const MultiTTXPacketPage&(IObj&)> set_of) {
  Generator generator;
  BER_SpanSource source(bytes);
  const auto object = generator.DecodeObject(source);
  auto* decoded = dynamic_cast<IObj*>(object.get());
  return decoded != nullptr ? static_cast<int>(set_of(*decoded).Count()) : -1;
}
int DecodeSetFile(const Bytes& object) {
  const Bytes banner(kTTXPageFileBanner.begin(), kTTXPageFileBanner.end());
  MultiTTXTransmitPage set;
  return TTXDecodePageFile(Cat({banner, object}), set) ? static_cast<int>(set.Count()) : -1;
}

TEST(IOPageObjectsTest, PageSetsAreBoundedInSubpages) {
  const SetInput inputs[] = {
      {"PageSet object",
       [](std::size_t n) {
         return DecodeSetObject<PageObjectGenerator, IO_MultiTTXTransmitPage_NS_::IObj>(
             Object(16, 1, {TimedSetPart(n)}),
             [](IO_MultiTTXTransmitPage_NS_::IObj& o) -> const MultiTTXPacketPage& {
               return o.set;
             });
       }},
      {"page file of type 4",
       [](std::size_t n) { return DecodeSetFile(Object(4, 1, {TimedSetPart(n)})); }},
      {"page file of type 2",
       [](std::size_t n) { return DecodeSetFile(Object(2, 1, {Seq({SeqOf(SubpageItems(n))})})); }},
  };
  for (const SetInput& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(input.decode(3), 3);
    EXPECT_EQ(input.decode(kMaxPageSetSubpages), static_cast<int>(kMaxPageSetSubpages));
    // One more: the object is refused rather than growing without a limit.
    EXPECT_EQ(input.decode(kMaxPageSetSubpages + 1), -1);
  }
}

}  // namespace
}  // namespace pagora
