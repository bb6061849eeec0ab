#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {

MultiTTXTransmitPage::MultiTTXTransmitPage(const MultiTTXTransmitPage& other)
    : MultiTTXPacketPage() {
  CopyWithTiming(other);
}

MultiTTXTransmitPage& MultiTTXTransmitPage::operator=(const MultiTTXTransmitPage& other) {
  if (&other != this) {
    MultiTTXTransmitPage::Clear();
    CopyWithTiming(other);
  }
  return *this;
}

MultiTTXTransmitPage::~MultiTTXTransmitPage() = default;

void MultiTTXTransmitPage::Assign(const MultiTTXPacketPage& other) {
  if (&other == this) return;
  Clear();
  for (std::size_t i = 0; i < other.Count(); ++i) Append(other.Subpage(i));
}

void MultiTTXTransmitPage::Clear() {
  min_transmit_time_ = kTimingNotSpecified;
  max_transmit_time_ = kTimingNotSpecified;
  default_min_subpage_time_ = kTimingNotSpecified;
  default_max_subpage_time_ = kTimingNotSpecified;
  MultiTTXPacketPage::Clear();
}

TTXTransmitPage& MultiTTXTransmitPage::Append(const TTXPacketPage& page) {
  return Insert(Count(), page);
}

TTXTransmitPage& MultiTTXTransmitPage::Insert(std::size_t index, const TTXPacketPage& page) {
  return static_cast<TTXTransmitPage&>(Adopt(index, std::make_unique<TTXTransmitPage>(page)));
}

std::unique_ptr<TTXPacketPage> MultiTTXTransmitPage::CreateSubpage() const {
  return std::make_unique<TTXTransmitPage>();
}

TTXTransmitPage& MultiTTXTransmitPage::AppendWithAttributes(const TTXTransmitPage& page) {
  return InsertWithAttributes(Count(), page);
}

TTXTransmitPage& MultiTTXTransmitPage::InsertWithAttributes(std::size_t index,
                                                            const TTXTransmitPage& page) {
  return static_cast<TTXTransmitPage&>(Adopt(index, std::make_unique<TTXTransmitPage>(page)));
}

void MultiTTXTransmitPage::CopyWithTiming(const MultiTTXTransmitPage& other) {
  // Counted first so that copying a set onto itself doubles it instead of looping.
  const std::size_t count = other.Count();
  for (std::size_t i = 0; i < count; ++i) AppendWithAttributes(other.Subpage(i));
  min_transmit_time_ = other.min_transmit_time_;
  max_transmit_time_ = other.max_transmit_time_;
  default_min_subpage_time_ = other.default_min_subpage_time_;
  default_max_subpage_time_ = other.default_max_subpage_time_;
}

}  // namespace pagora
