// A carousel entry: a page set with timing plus its running transmission state (which
// subpage is on air, when the set and the subpage are due, when they may go again).
// Writers build entries on the main thread; the transmission thread steps and
// refreshes the entries of the table it reads. One thread at a time per entry.
#pragma once

#include <cstdint>

#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {

// A tick time t is reached at now when (now - t), as a signed 32-bit value, is >= 0.
constexpr bool TimeReached(std::uint32_t now, std::uint32_t t) {
  return static_cast<std::int32_t>(now - t) >= 0;
}
// True when tick time a lies before b (modulo 2^32).
constexpr bool TimeBefore(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) < 0;
}

// The process-wide next minute boundary, a tick time at which pages with a clock must
// go out. Starts at now - seconds * 1000 + 60000 (first use), moves to now + 60000
// whenever a refresh sees a new local minute. Any thread.
std::uint32_t NextMinuteBoundary();
// Checks the local minute (through Clock::Now()) at tick now and moves the boundary.
void UpdateNextMinuteBoundary(std::uint32_t now);
// Starts the boundary again from the current clock, as at program start.
void ResetNextMinuteBoundary();

class CarrouselPageSet : public MultiTTXTransmitPage {
 public:
  // Far enough ahead to mean never.
  static constexpr std::uint32_t kNeverDue = 0x3FFFFFFF;

  // Copies the set with its timing, normalises clock modes, classifies and refreshes.
  CarrouselPageSet(const MultiTTXTransmitPage& set, std::uint32_t now);
  // Full copy, transmission state included.
  CarrouselPageSet(const CarrouselPageSet& other);
  CarrouselPageSet& operator=(const CarrouselPageSet&) = delete;
  ~CarrouselPageSet() override;

  // New content in place, keeping the subpage position where the new set allows;
  // counters start again at 0.
  void ReplaceContent(const MultiTTXTransmitPage& set, std::uint32_t now);
  // Steps to the next subpage unless the min subpage time holds the current one, then
  // refreshes. nullptr when the set has no subpages.
  TTXTransmitPage* TakeSubpageToSend(std::uint32_t now);
  // When the set must go out at the latest.
  std::uint32_t DueTime(std::uint32_t now) const;
  // Recomputes the deadlines at now (also done by TakeSubpageToSend).
  void Refresh(std::uint32_t now);

  // Effective timings of the set and its current subpage; -1 when not specified.
  TimingMs EffectiveMinTransmit() const { return MinTransmitTime(); }
  TimingMs EffectiveMaxTransmit() const { return MaxTransmitTime(); }
  TimingMs EffectiveMinSubpage() const;
  TimingMs EffectiveMaxSubpage() const;

  bool Timed() const { return timed_; }
  bool HasClock() const { return has_clock_; }
  std::uint32_t MaxTransmitDeadline() const { return max_transmit_deadline_; }
  std::uint32_t EarliestNextTransmission() const { return earliest_next_transmission_; }
  std::uint32_t MaxSubpageDeadline() const { return max_subpage_deadline_; }
  std::uint32_t MinSubpageReached() const { return min_subpage_reached_; }
  std::uint32_t MinuteDeadline() const { return minute_deadline_; }

  std::uint32_t CurrentSubpage() const { return current_subpage_; }
  // Clamped to the subpage count (the carousel restores positions across commits).
  void SetCurrentSubpage(std::uint32_t index);

  // Headers sent and subpage steps since the set was last written; -1 stops counting.
  std::int32_t TransmissionsSinceChange() const { return transmissions_since_change_; }
  void SetTransmissionsSinceChange(std::int32_t count) { transmissions_since_change_ = count; }
  void CountTransmission() { Increment(transmissions_since_change_); }
  std::int32_t SubpageStepsSinceChange() const { return subpage_steps_since_change_; }
  void SetSubpageStepsSinceChange(std::int32_t count) { subpage_steps_since_change_ = count; }
  // True until every subpage has been shown once since the set was last written: the
  // headers of that round carry the update indicator C8. A step counter of -1 means the
  // round is over. The subpage a take shows counts as shown from that take on, also when
  // a min subpage time kept the take from stepping.
  bool InFirstRoundSinceChange() const;

 private:
  static void Increment(std::int32_t& counter);
  void NormaliseClockModes();
  void Classify();

  std::uint32_t max_transmit_deadline_ = 0;
  std::uint32_t earliest_next_transmission_ = 0;
  std::uint32_t max_subpage_deadline_ = 0;
  std::uint32_t min_subpage_reached_ = 0;
  std::uint32_t minute_deadline_ = 0;
  std::uint32_t current_subpage_ = 0;
  std::int32_t transmissions_since_change_ = 0;
  std::int32_t subpage_steps_since_change_ = 0;
  // Subpages shown since the last write: the first take and every step count one.
  std::uint32_t subpages_shown_since_change_ = 0;
  bool timed_ = false;
  bool has_clock_ = false;
};

}  // namespace pagora
