// Connects the transmission engine to the inserter card. Its thread makes one pass per
// video field: read the card status, have the VBI manager fill the field's slots, write
// them to the card. The main thread starts and stops it, supervises the card once a
// second (sync, underflow, video source, packet flow), reads the status items and
// changes the card settings, which reach the thread through a handshake so that they
// are written between fields.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "base/timer.h"
#include "inserter/orlex_ttx_pnp_generator.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "teletext/sequence.h"

namespace pagora {

class VBIManager;

// Sees every field the generator thread hands to the card, right after the VBI manager
// filled it: the slots written (kSlotSize bytes each), the field parity and the card
// status read before the field. Called on the generator thread inside the field pass:
// it must not allocate, lock or wait.
class FieldTap {
 public:
  virtual ~FieldTap() = default;
  virtual void FieldFilled(std::span<const std::uint8_t> slots, bool first_field,
                           std::uint32_t status_bits) noexcept = 0;
};

inline constexpr std::size_t kGeneratorStackSize = 30000;
inline constexpr std::uint32_t kGeneratorStopWait = 2000;

class TTXGeneratorInterface final : public Thread {
 public:
  enum StatusItem {
    kInSync = 0,
    kSyncLost,
    kBufferUnderflow,
    kIsBypassing,
    kExternalVideo,
    kIrqCount,
    kPacketCount,
    kMissingPacketCount,
    kStatusItems
  };

  // Opens the card at once; without a card (message 31) the object still exists and
  // answers "N/A" and false.
  TTXGeneratorInterface(VBIManager& vbi, const CardDeviceOpener& opener, std::ostream& console);
  ~TTXGeneratorInterface() override;

  bool HasCard() const { return card_ != nullptr; }
  bool Start() { return HasCard() && start(kGeneratorStackSize, ThreadPriority::kHighest); }
  bool Stop() { return stop(kGeneratorStopWait); }
  bool OnAir() const { return on_air_.load(std::memory_order_acquire); }
  // Fields written to the card so far: the heartbeat that the service watchdog follows
  // (it stops moving when the field pass stalls). Any thread.
  std::uint32_t FieldPasses() const { return field_passes_.load(std::memory_order_relaxed); }
  // Once-a-second supervision; called every main-loop pass.
  void Supervise();
  // The tick count by which the main loop must call Supervise again.
  std::uint32_t SupervisionDue() const { return supervision_timer_.due(); }
  std::string StatusText(int item);
  int ThreadState() const { return thread_state_.load(std::memory_order_relaxed); }

  // Settings: false without a card, while a reconfiguration is pending, or when the
  // card cannot take the value. Before the thread runs a setting is written to the card
  // at once; while it runs, between two fields.
  bool SetInsertionMode(bool inserter, bool data_shaping);
  bool SetInternalVideo(bool on);
  bool SetBypass(bool on);
  bool SetColourBars(bool on);
  bool SetBit0(bool on);
  bool SetAuxLines(const Sequence& lines);
  bool SetBlankLines(const Sequence& lines);
  // The insert lines become the VBI manager's lines in use.
  bool SetInsertLinesFromVbi();
  void SetAutoInternalVideo(bool on) { auto_internal_video_ = on; }
  // Settings whose handshake ran out of time (the thread did not answer within
  // kReconfigurationWait) and that were written by the caller instead. Main thread.
  std::uint32_t ReconfigurationTimeouts() const { return reconfiguration_timeouts_; }
  // The tap sees the fields from the next one on; nullptr removes it. Once the call
  // returns, the thread is no longer inside the tap it replaced, which may then go.
  void SetFieldTap(FieldTap* tap);

  bool AutoInternalVideo() const { return auto_internal_video_; }
  bool InserterMode() const;
  bool DataShaping() const;
  bool InternalVideo() const;
  bool Bypass() const;
  bool ColourBars() const;
  bool Bit0() const;
  Sequence AuxLines() const;
  Sequence BlankLines() const;

  // While the card is disabled the thread keeps running but fills no fields.
  bool EnableCard();   // message 32 on failure
  bool DisableCard();  // message 33 on failure

  // Line set <-> the two masks of a field pair; false when a line has no mask bit.
  static bool LinesToMasks(const Sequence& lines, std::uint32_t& first, std::uint32_t& second);
  static Sequence MasksToLines(std::uint32_t first, std::uint32_t second);

 protected:
  void run() override;

 private:
  enum Reconfiguration : int { kIdle = 0, kPending, kWriting };

  // Applies a change to the card object and has it written between fields.
  template <typename Change>
  bool Reconfigure(Change change);
  void LatchStatus(std::uint32_t bits);
  // Makes the last status read visible to the main thread.
  void PublishStatus();

  VBIManager& vbi_;
  std::unique_ptr<ORLEXTTxPnPGenerator> card_;
  std::atomic<bool> on_air_{false};
  Semaphore heartbeat_{1, 1};
  std::atomic<std::uint32_t> field_passes_{0};
  bool transmission_stopped_ = false;
  std::atomic<int> reconfiguration_{kIdle};
  Semaphore reconfiguration_done_{0, 1};
  std::uint32_t reconfiguration_timeouts_ = 0;
  // Cleared while the main thread has the card disabled (page lines change): the thread
  // then fills no fields and waits on card_wake_, which enabling the card or a
  // reconfiguration releases.
  std::atomic<bool> card_enabled_{true};
  Semaphore card_wake_{0, 1};
  std::atomic<bool> sync_lost_seen_{false};
  std::atomic<bool> underflow_seen_{false};
  std::atomic<bool> sync_lost_event_{false};
  std::atomic<bool> underflow_event_{false};
  bool sync_lost_reported_ = false;
  bool sync_established_reported_ = false;
  bool auto_internal_video_ = false;
  std::atomic<int> thread_state_{0};
  // The last status the thread read, for the main thread.
  std::atomic<std::uint32_t> status_bits_{0};
  std::atomic<std::uint32_t> irq_count_{0};
  std::atomic<std::uint32_t> packet_count_{0};
  std::atomic<std::uint32_t> missing_packet_count_{0};
  TIMEDELAYM supervision_timer_{1001};
  std::array<std::uint8_t, driver::kMaxSlots * driver::kSlotSize> slots_{};
  std::atomic<FieldTap*> field_tap_{nullptr};
  // Set while the thread calls the tap: SetFieldTap waits for it to clear.
  std::atomic<bool> in_field_tap_{false};
};

}  // namespace pagora
