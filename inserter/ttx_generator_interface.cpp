#include "inserter/ttx_generator_interface.h"

#include <mutex>
#include <thread>

#include "base/log_message.h"
#include "inserter/card_error.h"
#include "platform/wake_event.h"
#include "teletext/vbi_manager.h"

namespace pagora {

using namespace driver;

namespace {

constexpr std::uint32_t kReconfigurationWait = 100;
constexpr std::uint32_t kHeartbeatWait = 300;
// How long the thread waits between looks at the stop request while the card is
// disabled: about one field.
constexpr std::uint32_t kDisabledWait = 20;

void EmitCardMessage(std::uint32_t id, int error) {
  LogMessage(id).AddArgument(CardErrorText(error));
}

const char* YesNo(bool b) {
  return b ? "Yes" : "No";
}

}  // namespace

TTXGeneratorInterface::TTXGeneratorInterface(VBIManager& vbi, const CardDeviceOpener& opener,
                                             std::ostream& console)
    : vbi_(vbi) {
  int error = 0;
  auto card = std::make_unique<ORLEXTTxPnPGenerator>(opener, console, error);
  if (error != kCardOk) {
    EmitCardMessage(msg::kGeneratorCardError, error);
    return;
  }
  card_ = std::move(card);
  card_->SetBit0(false);
  card_->SetInsertionMode(0);
  card_->SetBypass(false);
  card_->SetInternalVideo(true);  // refused by a card without an internal generator
  card_->SetColourBars(true);
  if (int e = card_->WriteConfiguration()) EmitCardMessage(msg::kGeneratorCardError, e);
}

TTXGeneratorInterface::~TTXGeneratorInterface() {
  if (Stop()) return;
  // The thread did not end in time: it is inside a field write that the card does not
  // complete. The card object must outlive the thread; stopping the card ends the write.
  if (card_) card_->Stop();
  stop(kWaitForever);
}

void TTXGeneratorInterface::LatchStatus(std::uint32_t bits) {
  if (bits & kStatusSyncLost) {
    sync_lost_seen_.store(true, std::memory_order_relaxed);
    sync_lost_event_.store(true, std::memory_order_relaxed);
  }
  if (bits & kStatusUnderflow) {
    underflow_seen_.store(true, std::memory_order_relaxed);
    underflow_event_.store(true, std::memory_order_relaxed);
  }
}

void TTXGeneratorInterface::PublishStatus() {
  const CardStatus& status = card_->status();
  status_bits_.store(status.bits, std::memory_order_relaxed);
  irq_count_.store(status.irq_count, std::memory_order_relaxed);
  packet_count_.store(status.packet_count, std::memory_order_relaxed);
  missing_packet_count_.store(status.missing_packet_count, std::memory_order_relaxed);
}

void TTXGeneratorInterface::run() {
  card_enabled_.store(true, std::memory_order_release);
  if (int error = card_->Start()) {
    EmitCardMessage(msg::kCardEnableFailed, error);
    return;
  }
  int error = card_->ReadStatus();
  if (error == kCardOk) PublishStatus();  // the status items are current once on air
  on_air_.store(true, std::memory_order_release);
  thread_state_.store(1, std::memory_order_relaxed);
  while (error == kCardOk && !stopRequested()) {
    heartbeat_.release(1);
    int expected = kPending;
    if (reconfiguration_.compare_exchange_strong(expected, kWriting)) {
      thread_state_.store(2, std::memory_order_relaxed);
      card_->WriteConfiguration();
      reconfiguration_.store(kIdle);
      reconfiguration_done_.release(1);
    }
    if (!card_enabled_.load(std::memory_order_acquire)) {
      // A disabled card takes no fields: filling them would throw away interrupted
      // pages, raw packets and first transmissions in a loop that nothing paces.
      card_wake_.wait(kDisabledWait);
      continue;
    }
    if ((error = card_->ReadStatus()) != kCardOk) break;
    thread_state_.store(3, std::memory_order_relaxed);
    const CardStatus& status = card_->status();
    LatchStatus(status.bits);
    PublishStatus();
    thread_state_.store(4, std::memory_order_relaxed);
    const bool first_field = (status.bits & kStatusNextFieldFirst) != 0;
    thread_state_.store(5, std::memory_order_relaxed);
    const std::size_t count = vbi_.FillField(slots_, first_field);
    thread_state_.store(6, std::memory_order_relaxed);
    // Sequentially consistent with SetFieldTap: a tap removed there is never called.
    in_field_tap_.store(true);
    if (FieldTap* tap = field_tap_.load()) {
      tap->FieldFilled(std::span<const std::uint8_t>(slots_.data(), count * kSlotSize), first_field,
                       status.bits);
    }
    in_field_tap_.store(false, std::memory_order_release);
    if ((error = card_->WriteField(first_field, static_cast<std::uint32_t>(count),
                                   slots_.data())) != kCardOk) {
      break;
    }
    thread_state_.store(7, std::memory_order_relaxed);
    field_passes_.fetch_add(1, std::memory_order_relaxed);
  }
  on_air_.store(false, std::memory_order_release);
  card_->Stop();
  if (error != kCardOk) EmitCardMessage(msg::kCardDriveError, error);
  LogMessage{msg::kOffAir};
  // The main loop ends when the system is off air: it should not sleep on.
  MainLoopWakeEvent().Raise();
}

void TTXGeneratorInterface::SetFieldTap(FieldTap* tap) {
  field_tap_.store(tap);
  // At most one tap call: the field pass never waits inside the tap.
  while (in_field_tap_.load()) std::this_thread::yield();
}

template <typename Change>
bool TTXGeneratorInterface::Reconfigure(Change change) {
  if (!card_ || reconfiguration_.load() != kIdle) return false;
  if (!change(*card_)) return false;
  if (!running()) {
    // No field pass to keep apart from (start-up, or after the thread ended): the
    // settings stored in pagorad.ini reach the card without a wait each.
    card_->WriteConfiguration();
    return true;
  }
  reconfiguration_.store(kPending);
  card_wake_.release(1);  // a thread idle beside a disabled card answers at once
  if (reconfiguration_done_.wait(kReconfigurationWait)) return true;
  ++reconfiguration_timeouts_;
  // The thread did not answer in time (it may not be running): take the request back
  // and write the configuration here, unless the thread is writing it right now.
  int expected = kPending;
  if (reconfiguration_.compare_exchange_strong(expected, kIdle)) {
    card_->WriteConfiguration();
  } else {
    reconfiguration_done_.wait(kWaitForever);
  }
  return true;
}

bool TTXGeneratorInterface::SetInsertionMode(bool inserter, bool data_shaping) {
  if (inserter && !data_shaping) return false;
  const std::uint32_t mode = inserter ? 0 : (data_shaping ? 8 : 4);
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetInsertionMode(mode); });
}

bool TTXGeneratorInterface::SetInternalVideo(bool on) {
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetInternalVideo(on); });
}

bool TTXGeneratorInterface::SetBypass(bool on) {
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) {
    c.SetBypass(on);
    return true;
  });
}

bool TTXGeneratorInterface::SetColourBars(bool on) {
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) {
    c.SetColourBars(on);
    return true;
  });
}

bool TTXGeneratorInterface::SetBit0(bool on) {
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetBit0(on); });
}

bool TTXGeneratorInterface::SetAuxLines(const Sequence& lines) {
  std::uint32_t first = 0, second = 0;
  if (!LinesToMasks(lines, first, second)) return false;
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetAuxMasks(first, second); });
}

bool TTXGeneratorInterface::SetBlankLines(const Sequence& lines) {
  std::uint32_t first = 0, second = 0;
  if (!LinesToMasks(lines, first, second)) return false;
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetBlankMasks(first, second); });
}

bool TTXGeneratorInterface::SetInsertLinesFromVbi() {
  std::uint32_t first = 0, second = 0;
  if (!LinesToMasks(vbi_.LinesInUse(), first, second)) return false;
  return Reconfigure([&](ORLEXTTxPnPGenerator& c) { return c.SetInsertMasks(first, second); });
}

bool TTXGeneratorInterface::InserterMode() const {
  return card_ && (card_->control_word() & kControlModeMask) == 0;
}
bool TTXGeneratorInterface::DataShaping() const {
  return card_ && (card_->control_word() & kControlModeMask) != 4;
}
bool TTXGeneratorInterface::InternalVideo() const {
  return card_ && (card_->control_word() & kControlInternalVideo) != 0;
}
bool TTXGeneratorInterface::Bypass() const {
  return card_ && (card_->control_word() & kControlBypass) != 0;
}
bool TTXGeneratorInterface::ColourBars() const {
  return card_ && card_->colour_bars();
}
bool TTXGeneratorInterface::Bit0() const {
  return card_ && (card_->control_word() & kControlBit0) != 0;
}
Sequence TTXGeneratorInterface::AuxLines() const {
  return card_ ? MasksToLines(card_->mask(kAuxFirst), card_->mask(kAuxSecond)) : Sequence();
}
Sequence TTXGeneratorInterface::BlankLines() const {
  return card_ ? MasksToLines(card_->mask(kBlankFirst), card_->mask(kBlankSecond)) : Sequence();
}

bool TTXGeneratorInterface::EnableCard() {
  if (!card_) return false;
  if (int error = card_->Start()) {
    EmitCardMessage(msg::kCardEnableFailed, error);
    return false;
  }
  card_enabled_.store(true, std::memory_order_release);
  card_wake_.release(1);
  return true;
}

bool TTXGeneratorInterface::DisableCard() {
  if (!card_) return false;
  // The thread stops filling fields first; a write already waiting on the card returns
  // once the card stops inserting.
  card_enabled_.store(false, std::memory_order_release);
  if (int error = card_->Stop()) {
    EmitCardMessage(msg::kCardDisableFailed, error);
    card_enabled_.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

bool TTXGeneratorInterface::LinesToMasks(const Sequence& lines, std::uint32_t& first,
                                         std::uint32_t& second) {
  first = second = 0;
  for (const Sequence::Interval& interval : lines) {
    for (std::uint64_t line = interval.first; line <= interval.last; ++line) {
      if (line >= kFirstFieldBaseLine && line <= 22) {
        first |= 1u << (line - kFirstFieldBaseLine);
      } else if (line >= kSecondFieldBaseLine && line <= 335) {
        second |= 1u << (line - kSecondFieldBaseLine);
      } else {
        return false;
      }
    }
  }
  return true;
}

Sequence TTXGeneratorInterface::MasksToLines(std::uint32_t first, std::uint32_t second) {
  Sequence lines;
  const auto add_runs = [&lines](std::uint32_t mask, std::uint32_t base) {
    for (std::uint32_t bit = 0; bit < 32;) {
      if (!(mask >> bit & 1)) {
        ++bit;
        continue;
      }
      const std::uint32_t start = bit;
      while (bit < 32 && (mask >> bit & 1)) ++bit;
      lines.Append(Sequence::Interval{base + start, base + bit - 1});
    }
  };
  add_runs(first, kFirstFieldBaseLine);
  add_runs(second, kSecondFieldBaseLine);
  return lines;
}

std::string TTXGeneratorInterface::StatusText(int item) {
  if (!card_) return "N/A";
  const std::uint32_t bits = status_bits_.load(std::memory_order_relaxed);
  switch (item) {
    case kInSync:
      return YesNo(bits & kStatusInSync);
    case kSyncLost:
      return YesNo(sync_lost_seen_.exchange(false));
    case kBufferUnderflow:
      return YesNo(underflow_seen_.exchange(false));
    case kIsBypassing:
      return card_->ReportsBypass() ? YesNo(bits & kStatusBypassing) : "N/A";
    case kExternalVideo:
      return card_->DetectsExternalVideo() ? YesNo(bits & kStatusExternalVideo) : "N/A";
    case kIrqCount:
      return std::to_string(irq_count_.load(std::memory_order_relaxed));
    case kPacketCount:
      return std::to_string(packet_count_.load(std::memory_order_relaxed));
    case kMissingPacketCount:
      return std::to_string(missing_packet_count_.load(std::memory_order_relaxed));
    default:
      return "N/A";
  }
}

void TTXGeneratorInterface::Supervise() {
  if (!supervision_timer_.expired()) return;
  if (OnAir()) {
    const bool beat = heartbeat_.wait(kHeartbeatWait);
    if (beat && transmission_stopped_) {
      LogMessage{msg::kTransmissionResumed};
      transmission_stopped_ = false;
    } else if (!beat && !transmission_stopped_) {
      LogMessage{msg::kTransmissionStopped};
      transmission_stopped_ = true;
    }
  }
  if (!card_) return;
  const std::uint32_t bits = status_bits_.load(std::memory_order_relaxed);
  const bool in_sync = bits & kStatusInSync;
  if (auto_internal_video_ && InternalVideo() && in_sync && (bits & kStatusExternalVideo)) {
    SetInternalVideo(false);
    LogMessage{msg::kExternalVideo};
  }
  if (sync_lost_event_.exchange(false)) {
    if (!sync_lost_reported_) {
      sync_lost_reported_ = true;
      sync_established_reported_ = false;
      LogMessage{msg::kSyncLost};
      if (auto_internal_video_ && !in_sync) {
        SetInternalVideo(true);
        LogMessage{msg::kInternalVideo};
      }
    }
    if (in_sync && !sync_established_reported_) {
      sync_established_reported_ = true;
      LogMessage{msg::kSyncEstablished};
    }
  } else {
    sync_lost_reported_ = false;
  }
  if (underflow_event_.exchange(false)) LogMessage{msg::kBufferUnderflow};
}

}  // namespace pagora
