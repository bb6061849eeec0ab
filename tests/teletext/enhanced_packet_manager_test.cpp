#include "teletext/enhanced_packet_manager.h"

#include <gtest/gtest.h>

#include "fake_enhanced_packet_handler.h"
#include "teletext/enhanced_packet_handler.h"
#include "transmission_fixture.h"

namespace pagora::testing {
namespace {

class EnhancedPacketManagerTest : public TransmissionFixture {
 protected:
  FakeEnhancedPacketHandler* Add(const char* name, const char* lines, bool share = false,
                                 int tag = 1) {
    auto handler =
        std::make_unique<FakeEnhancedPacketHandler>(name, share, Sequence::Parse(lines), tag);
    FakeEnhancedPacketHandler* h = handler.get();
    return Epm().AddHandler(std::move(handler)) ? h : nullptr;
  }
  EnhancedPacketManager& Epm() { return vbi_.EnhancedPackets(); }
  // The slot of a line in the next first field.
  SentLine Line(std::uint32_t line) {
    if (!first_field_next_) RunField();
    for (const SentLine& s : RunField()) {
      if (s.line == line) return s;
    }
    ADD_FAILURE() << "no line " << line;
    return {};
  }
};

TEST_F(EnhancedPacketManagerTest, TwoServicesShareLine23) {
  FakeEnhancedPacketHandler* a = Add("alpha", "23", false, 2);
  FakeEnhancedPacketHandler* b = Add("beta", "23-24", false, 3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(vbi_.ProviderLines().Print(),
            "7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,"
            "320,321,322,323,324,325,326,327,328,329,330,331,332,"
            "333,334,335");
  EXPECT_EQ(Epm().Lines().Print(), "23,23-24");
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-24,320-335");

  // Both with packets waiting take line 23 in turn.
  a->waiting = 10;
  b->waiting = 10;
  std::vector<int> magazines;
  for (int i = 0; i < 4; ++i) magazines.push_back(Line(23).magazine);
  EXPECT_EQ(magazines, (std::vector<int>{3, 2, 3, 2}));

  // Removing one leaves the line to the other; removing both frees it.
  ASSERT_TRUE(Epm().RemoveHandler("ALPHA"));
  EXPECT_EQ(Line(23).magazine, 3);
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-24,320-335");
  ASSERT_TRUE(Epm().RemoveHandler("beta"));
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-22,320-335");
  EXPECT_EQ(vbi_.FirstFieldCount(), 16u);
  EXPECT_FALSE(Epm().RemoveHandler("beta"));
}

TEST_F(EnhancedPacketManagerTest, RefusedHandlers) {
  ASSERT_NE(Add("alpha", "23"), nullptr);
  EXPECT_EQ(Add("Alpha", "24"), nullptr);  // same name, other case
  EXPECT_EQ(Add("gamma", "20"), nullptr);  // a page line
  EXPECT_EQ(Add("gamma", "25-24"), nullptr);
  EXPECT_EQ(Add("gamma", "24,24"), nullptr);
  EXPECT_EQ(Add("gamma", "0-4000000000"), nullptr);  // no such lines
  EXPECT_EQ(Epm().HandlerCount(), 1u);
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-23,320-335");
  EXPECT_NE(Epm().FindHandler("ALPHA"), nullptr);
  EXPECT_EQ(Epm().Handler(0), Epm().FindHandler("alpha"));
  EXPECT_EQ(Epm().Handler(1), nullptr);
  EXPECT_TRUE(Epm().FindHandler("alpha")->IsAllocated());
}

TEST_F(EnhancedPacketManagerTest, ForcedServiceGoesFirstAndUnusedIsNoted) {
  FakeEnhancedPacketHandler* a = Add("alpha", "23", false, 2);
  FakeEnhancedPacketHandler* b = Add("beta", "23", false, 3);
  a->waiting = 10;
  b->waiting = 10;
  b->forcing = true;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Line(23).magazine, 3);
  a->waiting = 0;
  b->waiting = 0;
  EXPECT_TRUE(Line(23).blank);
  EXPECT_EQ(a->unused + b->unused, 1);
}

TEST_F(EnhancedPacketManagerTest, SharingServiceUsesSpareCapacityOfPageLines) {
  Write(MakeSet(0x100, 1, 24), 0x100);
  FakeEnhancedPacketHandler* h = Add("share", "", true, 5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Ptm().SharingHandlerCount(), 1u);
  EXPECT_EQ(vbi_.LinesInUse().Print(), "7-22,320-335");

  // Spare page-line capacity: the shared packets replace the fillers.
  h->waiting = 1000;
  auto lines = RunFields(20);
  int raw = 0;
  for (const SentLine& s : lines) {
    EXPECT_FALSE(s.IsFiller());
    if (s.row == 31) ++raw;
  }
  EXPECT_GT(raw, 0);
  EXPECT_EQ(vbi_.Statistics().raw_packets_on_page_lines.Total(), static_cast<std::uint64_t>(raw));

  // A service below its guaranteed rate goes ahead of the page rows.
  h->forcing = true;
  lines = RunFields(4);
  for (const SentLine& s : lines) EXPECT_EQ(s.row, 31);

  ASSERT_TRUE(Epm().RemoveHandler("share"));
  EXPECT_EQ(Ptm().SharingHandlerCount(), 0u);
}

}  // namespace
}  // namespace pagora::testing
