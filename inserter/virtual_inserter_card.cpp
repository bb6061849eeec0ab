#include "inserter/virtual_inserter_card.h"

#include <time.h>
#include <cerrno>

namespace pagora {

using namespace driver;

namespace {

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void SleepUntilNs(std::int64_t deadline) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
  ts.tv_nsec = static_cast<long>(deadline % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

VirtualInserterCard::VirtualInserterCard(VirtualCardSettings settings, VirtualCardClock clock)
    : core_(std::move(settings)), clock_(clock) {}

VirtualInserterCard::~VirtualInserterCard() {
  std::lock_guard timing_lock(timing_mutex_);
  StopTiming();
}

void VirtualInserterCard::AddOutput(std::unique_ptr<CardOutput> output) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(std::move(output));
}

bool VirtualInserterCard::Control(std::uint32_t code, std::span<const std::uint8_t> input,
                                  std::span<std::uint8_t> output, std::uint32_t& bytes_returned) {
  bool start = false;
  bool stop = false;
  bool ok;
  std::string refusal;
  // Start and stop requests from different threads are taken one at a time together
  // with the start or stop of the timing thread they cause, so that the card inserts
  // exactly while a timing thread runs and the thread handle has one user at a time.
  std::unique_lock timing_lock(timing_mutex_, std::defer_lock);
  if (code == kStartInserting || code == kStopInserting) timing_lock.lock();
  {
    std::unique_lock lock(mutex_);
    if (code == kWriteField && core_.inserting()) {
      // The write returns once the card has room: no faster than fields go on air.
      changed_.wait(lock, [&] { return !core_.queue_full() || !core_.inserting(); });
    }
    const bool was_inserting = core_.inserting();
    ok = core_.Control(code, input, output, bytes_returned);
    start = !was_inserting && core_.inserting();
    stop = was_inserting && !core_.inserting();
    refusal = core_.TakeLinesRefusal();
  }
  changed_.notify_all();
  if (!refusal.empty() && notice_) notice_(refusal);
  if (start) StartTiming();
  if (stop) StopTiming();
  return ok;
}

void VirtualInserterCard::StartTiming() {
  StopTiming();
  {
    std::lock_guard lock(mutex_);
    stop_timing_ = false;
  }
  for (auto& out : outputs_) out->Interrupt(false);
  timing_ = std::thread([this] { TimingLoop(); });
}

void VirtualInserterCard::StopTiming() {
  {
    std::lock_guard lock(mutex_);
    stop_timing_ = true;
  }
  changed_.notify_all();
  // A write waiting for a reader that does not read would hold the thread for good.
  for (auto& out : outputs_) out->Interrupt(true);
  if (timing_.joinable() && timing_.get_id() != std::this_thread::get_id()) timing_.join();
}

bool VirtualInserterCard::OutputsPace() const {
  for (const auto& out : outputs_) {
    if (out->Paces()) return true;
  }
  return false;
}

void VirtualInserterCard::TimingLoop() {
  const double rate = core_.field_rate();
  const auto period = static_cast<std::int64_t>(1e9 / rate);
  const std::int64_t start = MonotonicNs();
  std::int64_t last_field = start;
  std::uint64_t n = 0;
  AirField field;
  for (;;) {
    // Field n is on air at start + (n + 1) periods; the first period lets the writer
    // queue its first field.
    const auto offset = static_cast<std::int64_t>(static_cast<double>(n) * 1e9 / rate);
    if (clock_ == VirtualCardClock::kRealTime) {
      const std::int64_t deadline = start + offset + period;
      SleepUntilNs(deadline);
      if (timing_observer_) timing_observer_->FieldDue(deadline, MonotonicNs());
    } else if (clock_ == VirtualCardClock::kOutput && !OutputsPace()) {
      // The readers that paced the card have gone: the field rate holds it now.
      SleepUntilNs(last_field + period);
    }
    {
      std::unique_lock lock(mutex_);
      if (clock_ != VirtualCardClock::kRealTime) {
        changed_.wait(lock, [&] { return stop_timing_ || !core_.queue_empty(); });
      }
      if (stop_timing_ || !core_.inserting()) break;
      field = core_.ConsumeField(offset);
      if (field.underflow) ++underflows_;
    }
    changed_.notify_all();
    last_field = MonotonicNs();
    // With the output clock a write returns once the reader has taken the field.
    for (auto& out : outputs_) out->WriteField(field);
    ++n;
  }
}

void VirtualInserterCard::SetExternalVideo(bool present) {
  std::lock_guard lock(mutex_);
  core_.SetExternalVideo(present);
}

void VirtualInserterCard::SetBypassSwitch(bool on) {
  std::lock_guard lock(mutex_);
  core_.SetBypassSwitch(on);
}

void VirtualInserterCard::GlitchSync() {
  std::lock_guard lock(mutex_);
  core_.GlitchSync();
}

void VirtualInserterCard::FailNextRequest(std::uint32_t code, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  core_.FailNextRequest(code, result);
}

std::uint64_t VirtualInserterCard::fields_on_air() const {
  std::lock_guard lock(mutex_);
  return core_.fields_consumed();
}

std::uint64_t VirtualInserterCard::underflows() const {
  std::lock_guard lock(mutex_);
  return underflows_;
}

std::uint32_t VirtualInserterCard::configuration(std::size_t word) const {
  std::lock_guard lock(mutex_);
  return core_.configuration(word);
}

std::uint8_t VirtualInserterCard::encoder_register(std::uint8_t sub_address) const {
  std::lock_guard lock(mutex_);
  return core_.encoder_register(sub_address);
}

std::uint64_t VirtualInserterCard::i2c_writes() const {
  std::lock_guard lock(mutex_);
  return core_.i2c_writes();
}

}  // namespace pagora
