// A page set with transmission timing: TTXTransmitPage subpages and four set timings
// (min and max transmit time, default min and max subpage time). One thread at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "teletext/multi_ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

class MultiTTXTransmitPage : public MultiTTXPacketPage {
 public:
  MultiTTXTransmitPage() = default;
  // Copy with timing: subpages with their attributes and the four set timings.
  MultiTTXTransmitPage(const MultiTTXTransmitPage& other);
  MultiTTXTransmitPage& operator=(const MultiTTXTransmitPage& other);
  ~MultiTTXTransmitPage() override;

  // Clears the set, then appends each subpage of the other set with default attributes;
  // set timings are not copied.
  void Assign(const MultiTTXPacketPage& other) override;
  // Set timings back to -1 and all subpages deleted.
  void Clear() override;
  // A new TTXTransmitPage with default attributes sharing page's data block.
  TTXTransmitPage& Append(const TTXPacketPage& page) override;
  TTXTransmitPage& Insert(std::size_t index, const TTXPacketPage& page) override;
  std::unique_ptr<TTXPacketPage> CreateSubpage() const override;
  // A copy of page with its four attributes, at the end or at index (clamped).
  virtual TTXTransmitPage& AppendWithAttributes(const TTXTransmitPage& page);
  virtual TTXTransmitPage& InsertWithAttributes(std::size_t index, const TTXTransmitPage& page);

  // Appends copies of the other set's subpages with their attributes and takes its
  // four set timings.
  void CopyWithTiming(const MultiTTXTransmitPage& other);

  // Every subpage of this set is a TTXTransmitPage.
  TTXTransmitPage& Subpage(std::size_t index) {
    return static_cast<TTXTransmitPage&>(MultiTTXPacketPage::Subpage(index));
  }
  const TTXTransmitPage& Subpage(std::size_t index) const {
    return static_cast<const TTXTransmitPage&>(MultiTTXPacketPage::Subpage(index));
  }

  TimingMs MinTransmitTime() const { return min_transmit_time_; }
  void SetMinTransmitTime(TimingMs ms) { min_transmit_time_ = ms; }
  TimingMs MaxTransmitTime() const { return max_transmit_time_; }
  void SetMaxTransmitTime(TimingMs ms) { max_transmit_time_ = ms; }
  TimingMs DefaultMinSubpageTime() const { return default_min_subpage_time_; }
  void SetDefaultMinSubpageTime(TimingMs ms) { default_min_subpage_time_ = ms; }
  TimingMs DefaultMaxSubpageTime() const { return default_max_subpage_time_; }
  void SetDefaultMaxSubpageTime(TimingMs ms) { default_max_subpage_time_ = ms; }

 private:
  TimingMs min_transmit_time_ = kTimingNotSpecified;
  TimingMs max_transmit_time_ = kTimingNotSpecified;
  TimingMs default_min_subpage_time_ = kTimingNotSpecified;
  TimingMs default_max_subpage_time_ = kTimingNotSpecified;
};

}  // namespace pagora
