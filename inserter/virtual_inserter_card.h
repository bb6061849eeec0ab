// The virtual inserter card: a device that answers the card's driver requests like the
// hardware and keeps the video timing on a thread of its own. While inserting it puts
// one field on air per field period (50 Hz PAL, 59.94 Hz NTSC) on absolute deadlines of
// the monotonic clock, so it never drifts; a field write waits while the card's queue is
// full, so the writer is paced by the air. A field due while the queue is empty goes out
// blank and raises the underflow bit. In fast mode fields go on air as fast as they are
// written; with the output clock as fast as the outputs' readers take them (a field
// write then waits for the reader, as for the field interrupt of a real card), and at
// the field rate again once no output can pace it. What goes on air is handed to the
// outputs on the card's thread.
// Control() may be called from any thread; the test hooks too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inserter/card_output.h"
#include "inserter/virtual_card_core.h"
#include "platform/device_control.h"

namespace pagora {

// Told, on the card's thread, when each real-time field was due and when the card's
// timing woke for it (monotonic nanoseconds): the pacing jitter.
class FieldTimingObserver {
 public:
  virtual ~FieldTimingObserver() = default;
  virtual void FieldDue(std::int64_t deadline_ns, std::int64_t woke_ns) = 0;
};

enum class VirtualCardClock {
  kRealTime,  // one field per field period
  kFast,      // as fast as fields are written
  kOutput,    // as fast as the outputs' readers take them
};

class VirtualInserterCard final : public DeviceControl {
 public:
  using Notice = std::function<void(const std::string& text)>;

  explicit VirtualInserterCard(VirtualCardSettings settings = {},
                               VirtualCardClock clock = VirtualCardClock::kRealTime);
  VirtualInserterCard(VirtualCardSettings settings, bool fast)
      : VirtualInserterCard(std::move(settings),
                            fast ? VirtualCardClock::kFast : VirtualCardClock::kRealTime) {}
  ~VirtualInserterCard() override;
  VirtualInserterCard(const VirtualInserterCard&) = delete;
  VirtualInserterCard& operator=(const VirtualInserterCard&) = delete;

  // Outputs are added before inserting starts; the card owns them.
  void AddOutput(std::unique_ptr<CardOutput> output);
  // Before inserting starts; the observer must outlive the inserting.
  void SetTimingObserver(FieldTimingObserver* observer) { timing_observer_ = observer; }
  // Before the first request: told, on the requesting thread, why a start or a
  // configuration was refused for its insert lines (VirtualCardSettings::lines_limit_name).
  void SetNotice(Notice notice) { notice_ = std::move(notice); }

  bool Control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::span<std::uint8_t> output, std::uint32_t& bytes_returned) override;

  // Test hooks: the video world around the card.
  void SetExternalVideo(bool present);
  void SetBypassSwitch(bool on);
  void GlitchSync();
  void FailNextRequest(std::uint32_t code, std::uint32_t result);
  std::uint64_t fields_on_air() const;
  std::uint64_t underflows() const;
  std::uint32_t configuration(std::size_t word) const;
  std::uint8_t encoder_register(std::uint8_t sub_address) const;
  std::uint64_t i2c_writes() const;

 private:
  // Both with timing_mutex_ held.
  void StartTiming();
  void StopTiming();
  void TimingLoop();
  bool OutputsPace() const;

  // Held by a start or stop request until the timing thread has followed it; never
  // taken by the timing thread, never held while waiting for mutex_'s condition.
  std::mutex timing_mutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  VirtualCardCore core_;
  const VirtualCardClock clock_;
  bool stop_timing_ = false;
  std::uint64_t underflows_ = 0;
  std::thread timing_;
  std::vector<std::unique_ptr<CardOutput>> outputs_;
  FieldTimingObserver* timing_observer_ = nullptr;
  Notice notice_;
};

}  // namespace pagora
