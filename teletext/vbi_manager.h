// The assignment of VBI lines to the suppliers of their packets, and the per-field pass
// that fills one 45-byte slot per line in use. Owns the page transmission manager, the
// enhanced packet manager, every line provider and the transmission statistics.
//
// Threads: FillField runs on the generator thread, once per video field, holding the
// mutex. The other operations come from the main thread; the ones that change or read
// the providers and line sets take the mutex themselves (it is recursive, so they may
// be called with it held). Read the statistics holding Mutex().
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/mt_mutex.h"
#include "teletext/field_pass_times.h"
#include "teletext/line_provider.h"
#include "teletext/sequence.h"
#include "teletext/transmission_statistics.h"

namespace pagora {

class EnhancedPacketManager;
class InterruptQueue;
class PageTransmissionManager;
class TTXCarrousel;

// Lines below this number belong to the first field, the others to the second.
inline constexpr std::uint32_t kSecondFieldFirstLine = 312;
// No field has lines from here on; line sets reaching it are refused.
inline constexpr std::uint32_t kVbiLineLimit = 625;
inline constexpr std::uint8_t kDefaultFramingCode = 0x27;

class VBIManager {
 public:
  // Page lines start empty; the configuration sets them (default "7-22,320-335").
  VBIManager(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue);
  ~VBIManager();
  VBIManager(const VBIManager&) = delete;
  VBIManager& operator=(const VBIManager&) = delete;

  // The recursive MTMutex guarding providers, line sets, handlers and the page
  // transmission. Take it with std::lock_guard.
  MTMutex& Mutex() const { return mutex_; }
  // False when the mutex could not be created (the system is out of resources).
  bool IsValid() const { return mutex_.valid(); }

  PageTransmissionManager& PageTransmission() { return *page_transmission_; }
  const PageTransmissionManager& PageTransmission() const { return *page_transmission_; }
  EnhancedPacketManager& EnhancedPackets() { return *enhanced_packets_; }
  const EnhancedPacketManager& EnhancedPackets() const { return *enhanced_packets_; }

  // Fills the slots of one field: one slot of kVbiSlotSize bytes per provider of that
  // field, in line order, up to slots.size() / kVbiSlotSize. Returns the slots written.
  // No allocation; waits only for the mutex.
  std::size_t FillField(std::span<std::uint8_t> slots, bool first_field);
  // How long FillField took, the wait for the mutex included; any thread.
  const FieldPassTimes& PassTimes() const { return pass_times_; }

  // Main thread, once per pass of the main loop: frees the pages the field pass let go
  // of (see PageReleaseQueue). No mutex needed; returns the shares dropped.
  std::size_t ReleasePending();

  // Inserted after every provider whose line is not above its own. Takes the mutex.
  void AddProvider(std::unique_ptr<LineProvider> provider);
  // Deletes every provider whose line is in the set. Takes the mutex.
  void RemoveProviders(const Sequence& lines);
  // The page lines and the lines of the enhanced handlers, normalised. Takes the mutex.
  Sequence LinesInUse() const;
  // The lines of the providers, in order. Takes the mutex.
  Sequence ProviderLines() const;
  // Number of providers below line 312 and from 312 on.
  std::size_t FirstFieldCount() const;
  std::size_t SecondFieldCount() const;
  // The provider of a line, or nullptr (under the mutex).
  LineProvider* ProviderOfLine(std::uint32_t line) const;

  std::uint8_t FramingCode() const { return framing_code_.load(std::memory_order_relaxed); }
  void SetFramingCode(std::uint8_t code) { framing_code_.store(code, std::memory_order_relaxed); }

  // The field number of the last pass.
  std::uint32_t FieldNumber() const { return field_number_.load(std::memory_order_relaxed); }

  TransmissionStatistics& Statistics() { return statistics_; }
  const TransmissionStatistics& Statistics() const { return statistics_; }
  // Zeroes the statistics block; its windows restart now. Takes the mutex.
  void ResetStatistics();

 private:
  mutable MTMutex mutex_;
  FieldPassTimes pass_times_;
  TransmissionStatistics statistics_;
  std::unique_ptr<PageTransmissionManager> page_transmission_;
  std::unique_ptr<EnhancedPacketManager> enhanced_packets_;
  static constexpr std::array<std::uint8_t, 2> kClockRunIn = {0x55, 0x55};
  std::atomic<std::uint8_t> framing_code_{kDefaultFramingCode};
  // Sorted by line, so that each field's providers are one contiguous range.
  std::vector<std::unique_ptr<LineProvider>> providers_;
  std::size_t first_field_count_ = 0;
  std::size_t second_field_start_ = 0;
  std::atomic<std::uint32_t> field_number_{0};
};

}  // namespace pagora
