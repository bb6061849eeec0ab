#include "teletext/vbi_manager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/page_transmission_manager.h"

namespace pagora {

VBIManager::VBIManager(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue)
    : page_transmission_(std::make_unique<PageTransmissionManager>(*this, carrousel,
                                                                   interrupt_queue, statistics_)),
      enhanced_packets_(std::make_unique<EnhancedPacketManager>(*this)) {
  // An unnamed mutex; creating it fails only when the system is out of resources, which
  // the owner learns from IsValid().
  mutex_.create();
}

VBIManager::~VBIManager() {
  std::lock_guard lock(mutex_);
  // The enhanced packet manager frees its lines (and withdraws the sharing handlers from
  // the page transmission) while the providers still exist.
  enhanced_packets_.reset();
  providers_.clear();
  page_transmission_.reset();
}

std::size_t VBIManager::FillField(std::span<std::uint8_t> slots, bool first_field) {
  // Recorded when the pass ends, after the mutex is let go.
  struct PassTimer {
    FieldPassTimes& times;
    std::uint64_t start = Clock::Now().MonotonicMicroseconds();
    ~PassTimer() { times.Record(Clock::Now().MonotonicMicroseconds() - start); }
  } timer{pass_times_};
  std::lock_guard lock(mutex_);
  const std::uint32_t field = field_number_.load(std::memory_order_relaxed) + 1;
  field_number_.store(field, std::memory_order_relaxed);
  const std::uint32_t now = Clock::Now().TickCount();

  const std::size_t begin = first_field ? 0 : second_field_start_;
  const std::size_t end = first_field ? second_field_start_ : providers_.size();
  const std::size_t count = std::min(end - begin, slots.size() / kVbiSlotSize);
  const std::uint8_t framing_code = FramingCode();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* slot = slots.data() + i * kVbiSlotSize;
    if (providers_[begin + i]->Fill(LinePacket(slot + 3, kPacketSize), field, now)) {
      slot[0] = kClockRunIn[0];
      slot[1] = kClockRunIn[1];
      slot[2] = framing_code;
    } else {
      std::memset(slot, 0, kVbiSlotSize);
      statistics_.blank_slots.Count(now);
    }
    statistics_.total_slots.Count(now);
  }
  return count;
}

void VBIManager::AddProvider(std::unique_ptr<LineProvider> provider) {
  std::lock_guard lock(mutex_);
  const std::uint32_t line = provider->Line();
  const auto at = std::upper_bound(
      providers_.begin(), providers_.end(), line,
      [](std::uint32_t l, const std::unique_ptr<LineProvider>& p) { return l < p->Line(); });
  providers_.insert(at, std::move(provider));
  if (line < kSecondFieldFirstLine) {
    ++first_field_count_;
    ++second_field_start_;
  }
}

void VBIManager::RemoveProviders(const Sequence& lines) {
  std::lock_guard lock(mutex_);
  std::erase_if(providers_, [&lines](const std::unique_ptr<LineProvider>& p) {
    return lines.Contains(p->Line());
  });
  first_field_count_ = static_cast<std::size_t>(
      std::count_if(providers_.begin(), providers_.end(),
                    [](const auto& p) { return p->Line() < kSecondFieldFirstLine; }));
  second_field_start_ = first_field_count_;
}

Sequence VBIManager::LinesInUse() const {
  std::lock_guard lock(mutex_);
  Sequence lines = page_transmission_->PageLines();
  lines.Append(enhanced_packets_->Lines());
  return lines.Normalised();
}

Sequence VBIManager::ProviderLines() const {
  std::lock_guard lock(mutex_);
  Sequence lines;
  for (const auto& p : providers_) lines.Append(Sequence::Interval{p->Line(), p->Line()});
  return lines;
}

std::size_t VBIManager::FirstFieldCount() const {
  std::lock_guard lock(mutex_);
  return first_field_count_;
}

std::size_t VBIManager::SecondFieldCount() const {
  std::lock_guard lock(mutex_);
  return providers_.size() - second_field_start_;
}

LineProvider* VBIManager::ProviderOfLine(std::uint32_t line) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : providers_) {
    if (p->Line() == line) return p.get();
  }
  return nullptr;
}

std::size_t VBIManager::ReleasePending() {
  return page_transmission_->ReleasePending();
}

void VBIManager::ResetStatistics() {
  std::lock_guard lock(mutex_);
  statistics_.Reset(Clock::Now().TickCount());
}

}  // namespace pagora
