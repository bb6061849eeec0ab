#include "teletext/ttx_transmit_page.h"

namespace pagora {

TTXTransmitPage::~TTXTransmitPage() = default;

void TTXTransmitPage::Assign(const TTXPacketPage& other) {
  ResetAttributes();
  TTXPacketPage::Assign(other);
}

void TTXTransmitPage::Clear() {
  ResetAttributes();
  TTXPacketPage::Clear();
}

void TTXTransmitPage::ResetAttributes() {
  min_subpage_time_ = kTimingNotSpecified;
  max_subpage_time_ = kTimingNotSpecified;
  row_adaptive_ = 0;
  clock_mode_ = kClockOff;
}

void TTXTransmitPage::NormaliseClockMode() {
  if (clock_mode_ == kClockOff) return;
  clock_mode_ = HasTimePlaceholder() ? kClockWithPlaceholder : kClockNoPlaceholder;
}

void TTXTransmitPage::CopyAttributes(const TTXTransmitPage& other) {
  min_subpage_time_ = other.min_subpage_time_;
  max_subpage_time_ = other.max_subpage_time_;
  row_adaptive_ = other.row_adaptive_;
  clock_mode_ = other.clock_mode_;
}

}  // namespace pagora
