#include "teletext/ttx_transmit_page.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TTXTransmitPage WithAttributes() {
  TTXTransmitPage page;
  page.SetChar(1, 0, 'a');
  page.SetMinSubpageTime(1000);
  page.SetMaxSubpageTime(5000);
  page.SetRowAdaptive(true);
  page.SetClockMode(TTXTransmitPage::kClockWithPlaceholder);
  return page;
}

void ExpectDefaults(const TTXTransmitPage& page) {
  EXPECT_EQ(page.MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(page.MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_FALSE(page.RowAdaptive());
  EXPECT_EQ(page.ClockMode(), TTXTransmitPage::kClockOff);
}

TEST(TTXTransmitPageTest, DefaultsAndCopies) {
  ExpectDefaults(TTXTransmitPage());
  const TTXTransmitPage source = WithAttributes();

  const TTXTransmitPage copy = source;  // with attributes
  EXPECT_EQ(copy.MinSubpageTime(), 1000);
  EXPECT_EQ(copy.MaxSubpageTime(), 5000);
  EXPECT_TRUE(copy.RowAdaptive());
  EXPECT_EQ(copy.ClockMode(), 2);
  EXPECT_TRUE(copy.SharesDataWith(source));

  const TTXTransmitPage from_page(static_cast<const TTXPacketPage&>(source));
  ExpectDefaults(from_page);
  EXPECT_TRUE(from_page.SharesDataWith(source));

  TTXTransmitPage assigned = WithAttributes();
  assigned.Assign(source);  // resets the attributes, shares the data
  ExpectDefaults(assigned);
  EXPECT_TRUE(assigned.SharesDataWith(source));

  TTXTransmitPage attributes_only;
  attributes_only.CopyAttributes(source);
  EXPECT_EQ(attributes_only.MaxSubpageTime(), 5000);
  EXPECT_FALSE(attributes_only.SharesDataWith(source));
}

TEST(TTXTransmitPageTest, ClearResetsAttributesAndPage) {
  TTXTransmitPage page = WithAttributes();
  TTXPacketPage& base = page;
  base.Clear();  // through the base: the override runs
  ExpectDefaults(page);
  EXPECT_EQ(page.PresentPacketCount(), 0);
}

TEST(TTXTransmitPageTest, NormalisingTheClockMode) {
  TTXTransmitPage page;
  page.SetChar(5, 10, 0x9B);
  page.SetText(5, 11, "W02");
  page.AddOddParity();
  page.NormaliseClockMode();
  EXPECT_EQ(page.ClockMode(), TTXTransmitPage::kClockOff);  // off stays off
  page.SetClockMode(7);
  page.NormaliseClockMode();
  EXPECT_EQ(page.ClockMode(), TTXTransmitPage::kClockWithPlaceholder);
  page.DeletePacket(5);
  page.NormaliseClockMode();
  EXPECT_EQ(page.ClockMode(), TTXTransmitPage::kClockNoPlaceholder);
}

}  // namespace
}  // namespace pagora
