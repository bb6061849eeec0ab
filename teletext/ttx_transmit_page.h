// A page with its transmission attributes: minimum and maximum subpage time, the
// row-adaptive flag and the clock mode. Value semantics: copying copies the attributes
// and shares the page data. One thread at a time per object.
#pragma once

#include <cstdint>

#include "teletext/ttx_packet_page.h"

namespace pagora {

// Timing values in milliseconds; -1 when not specified.
using TimingMs = std::int32_t;
inline constexpr TimingMs kTimingNotSpecified = -1;

class TTXTransmitPage : public TTXPacketPage {
 public:
  // Clock modes: off, on without a time placeholder, on with one (refreshed each minute).
  static constexpr std::int32_t kClockOff = 0;
  static constexpr std::int32_t kClockNoPlaceholder = 1;
  static constexpr std::int32_t kClockWithPlaceholder = 2;

  TTXTransmitPage() = default;
  // Shares page's data block; default attributes.
  explicit TTXTransmitPage(const TTXPacketPage& page) : TTXPacketPage(page) {}
  // Copy with the four attributes.
  TTXTransmitPage(const TTXTransmitPage&) = default;
  TTXTransmitPage& operator=(const TTXTransmitPage&) = default;
  ~TTXTransmitPage() override;

  // Resets the attributes, then shares the other page's block (attributes not copied).
  void Assign(const TTXPacketPage& other) override;
  // Resets the attributes and clears the page.
  void Clear() override;
  virtual void ResetAttributes();

  TimingMs MinSubpageTime() const { return min_subpage_time_; }
  void SetMinSubpageTime(TimingMs ms) { min_subpage_time_ = ms; }
  TimingMs MaxSubpageTime() const { return max_subpage_time_; }
  void SetMaxSubpageTime(TimingMs ms) { max_subpage_time_ = ms; }
  bool RowAdaptive() const { return row_adaptive_ != 0; }
  void SetRowAdaptive(bool on) { row_adaptive_ = on ? 1 : 0; }
  std::int32_t ClockMode() const { return clock_mode_; }
  void SetClockMode(std::int32_t mode) { clock_mode_ = mode; }
  // Non-zero clock modes become 2 with a time placeholder on the page, else 1.
  void NormaliseClockMode();
  // Copies the four attributes only.
  void CopyAttributes(const TTXTransmitPage& other);

 private:
  TimingMs min_subpage_time_ = kTimingNotSpecified;
  TimingMs max_subpage_time_ = kTimingNotSpecified;
  std::int32_t row_adaptive_ = 0;
  std::int32_t clock_mode_ = kClockOff;
};

}  // namespace pagora
