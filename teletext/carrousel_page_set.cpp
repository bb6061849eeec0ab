#include "teletext/carrousel_page_set.h"

#include <atomic>
#include <limits>

#include "platform/clock.h"

namespace pagora {
namespace {

// The next minute boundary and the local minute it was last moved for. The generator
// thread and the writers on the main thread both refresh sets, hence atomics.
struct MinuteBoundary {
  MinuteBoundary() { Start(); }

  void Start() {
    const Clock& clock = Clock::Now();
    const CivilTime local = clock.Local();
    const std::uint32_t now = clock.TickCount();
    minute.store(local.minute, std::memory_order_relaxed);
    tick.store(now - static_cast<std::uint32_t>(local.second) * 1000u + 60000u,
               std::memory_order_relaxed);
  }

  std::atomic<std::uint32_t> tick{0};
  std::atomic<int> minute{-1};
};

MinuteBoundary& Boundary() {
  static MinuteBoundary boundary;  // set from the clock at first use
  return boundary;
}

TimingMs Either(TimingMs own, TimingMs fallback) {
  return own != kTimingNotSpecified ? own : fallback;
}

}  // namespace

std::uint32_t NextMinuteBoundary() {
  return Boundary().tick.load(std::memory_order_relaxed);
}

void UpdateNextMinuteBoundary(std::uint32_t now) {
  MinuteBoundary& b = Boundary();
  const int minute = Clock::Now().Local().minute;
  int seen = b.minute.load(std::memory_order_relaxed);
  if (minute != seen && b.minute.compare_exchange_strong(seen, minute, std::memory_order_relaxed)) {
    b.tick.store(now + 60000u, std::memory_order_relaxed);
  }
}

void ResetNextMinuteBoundary() {
  Boundary().Start();
}

CarrouselPageSet::CarrouselPageSet(const MultiTTXTransmitPage& set, std::uint32_t now)
    : max_transmit_deadline_(now),
      earliest_next_transmission_(now),
      max_subpage_deadline_(now),
      min_subpage_reached_(now),
      minute_deadline_(now) {
  // The times start as reached at now (not at tick 0, which would read as far in the
  // future once the tick count passes 2^31).
  CopyWithTiming(set);
  NormaliseClockModes();
  Classify();
  Refresh(now);
}

CarrouselPageSet::CarrouselPageSet(const CarrouselPageSet& other)
    : MultiTTXTransmitPage(other),
      max_transmit_deadline_(other.max_transmit_deadline_),
      earliest_next_transmission_(other.earliest_next_transmission_),
      max_subpage_deadline_(other.max_subpage_deadline_),
      min_subpage_reached_(other.min_subpage_reached_),
      minute_deadline_(other.minute_deadline_),
      current_subpage_(other.current_subpage_),
      transmissions_since_change_(other.transmissions_since_change_),
      subpage_steps_since_change_(other.subpage_steps_since_change_),
      subpages_shown_since_change_(other.subpages_shown_since_change_),
      timed_(other.timed_),
      has_clock_(other.has_clock_) {}

CarrouselPageSet::~CarrouselPageSet() = default;

TimingMs CarrouselPageSet::EffectiveMinSubpage() const {
  const TimingMs own =
      current_subpage_ < Count() ? Subpage(current_subpage_).MinSubpageTime() : kTimingNotSpecified;
  return Either(own, DefaultMinSubpageTime());
}

TimingMs CarrouselPageSet::EffectiveMaxSubpage() const {
  const TimingMs own =
      current_subpage_ < Count() ? Subpage(current_subpage_).MaxSubpageTime() : kTimingNotSpecified;
  return Either(own, DefaultMaxSubpageTime());
}

void CarrouselPageSet::SetCurrentSubpage(std::uint32_t index) {
  current_subpage_ = index < Count() ? index : 0;
}

void CarrouselPageSet::Increment(std::int32_t& counter) {
  // -1 stops counting; the count also stops at its maximum instead of overflowing.
  if (counter != -1 && counter != std::numeric_limits<std::int32_t>::max()) ++counter;
}

void CarrouselPageSet::NormaliseClockModes() {
  for (std::size_t i = 0; i < Count(); ++i) Subpage(i).NormaliseClockMode();
}

void CarrouselPageSet::Classify() {
  timed_ =
      EffectiveMaxTransmit() != kTimingNotSpecified || EffectiveMaxSubpage() != kTimingNotSpecified;
  has_clock_ = false;
  for (std::size_t i = 0; i < Count(); ++i) {
    const TTXTransmitPage& page = Subpage(i);
    const bool clock = page.ClockMode() == TTXTransmitPage::kClockWithPlaceholder;
    has_clock_ = has_clock_ || clock;
    if (clock || page.MaxSubpageTime() != kTimingNotSpecified) timed_ = true;
  }
  minute_deadline_ = NextMinuteBoundary();
}

void CarrouselPageSet::Refresh(std::uint32_t now) {
  // An unspecified time counts as -1: reached at once.
  earliest_next_transmission_ = now + static_cast<std::uint32_t>(EffectiveMinTransmit());
  max_transmit_deadline_ = now + static_cast<std::uint32_t>(EffectiveMaxTransmit());
  UpdateNextMinuteBoundary(now);
  if (has_clock_ && TimeReached(now, minute_deadline_)) minute_deadline_ = NextMinuteBoundary();
  const TimingMs min_subpage = EffectiveMinSubpage();
  if (min_subpage != kTimingNotSpecified && TimeReached(now, min_subpage_reached_)) {
    min_subpage_reached_ = now + static_cast<std::uint32_t>(min_subpage);
  }
  const TimingMs max_subpage = EffectiveMaxSubpage();
  if (max_subpage != kTimingNotSpecified && TimeReached(now, max_subpage_deadline_)) {
    max_subpage_deadline_ = now + static_cast<std::uint32_t>(max_subpage);
  }
}

void CarrouselPageSet::ReplaceContent(const MultiTTXTransmitPage& set, std::uint32_t now) {
  if (&set != this) {
    MultiTTXTransmitPage::Clear();
    CopyWithTiming(set);
  }
  NormaliseClockModes();
  const auto count = static_cast<std::uint32_t>(Count());
  if (current_subpage_ >= count) current_subpage_ = count == 0 ? 0 : count - 1;
  Classify();
  Refresh(now);
  transmissions_since_change_ = 0;
  subpage_steps_since_change_ = 0;
  subpages_shown_since_change_ = 0;
}

bool CarrouselPageSet::InFirstRoundSinceChange() const {
  return subpage_steps_since_change_ != -1 && subpages_shown_since_change_ <= Count();
}

TTXTransmitPage* CarrouselPageSet::TakeSubpageToSend(std::uint32_t now) {
  const std::size_t count = Count();
  if (count == 0) return nullptr;
  const bool step =
      EffectiveMinSubpage() == kTimingNotSpecified || TimeReached(now, min_subpage_reached_);
  if (step) {
    current_subpage_ = static_cast<std::uint32_t>((current_subpage_ + 1u) % count);
    Increment(subpage_steps_since_change_);
  }
  // Stops one past the count: enough to say that the first round is over.
  if ((step || subpages_shown_since_change_ == 0) && subpages_shown_since_change_ <= count) {
    ++subpages_shown_since_change_;
  }
  Refresh(now);
  return &Subpage(current_subpage_);
}

std::uint32_t CarrouselPageSet::DueTime(std::uint32_t now) const {
  const bool max_transmit = EffectiveMaxTransmit() != kTimingNotSpecified;
  const bool max_subpage = EffectiveMaxSubpage() != kTimingNotSpecified;
  std::uint32_t due = now + kNeverDue;
  if (!max_transmit) {
    if (max_subpage) due = max_subpage_deadline_;
  } else if (!max_subpage) {
    due = max_transmit_deadline_;
  } else {
    due = TimeBefore(max_subpage_deadline_, max_transmit_deadline_) ? max_subpage_deadline_
                                                                    : max_transmit_deadline_;
  }
  if (has_clock_ && TimeBefore(minute_deadline_, due)) due = minute_deadline_;
  return due;
}

}  // namespace pagora
