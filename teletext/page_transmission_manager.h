// The page lines and what goes into them: for each page line of a field it picks, in
// this order, a forced packet 8/30, a forced packet of a service sharing the page lines,
// the next packet of the page in progress, a new page header, a packet 8/30 from spare
// capacity, a packet of a sharing service, or a filler header.
//
// Threads: FillPageLine runs on the generator thread under the VBIManager mutex. The
// other operations come from the main thread and take that mutex themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "teletext/broadcast_service_generator.h"
#include "teletext/line_provider.h"
#include "teletext/page_release_queue.h"
#include "teletext/page_transmission.h"
#include "teletext/row0_generator.h"
#include "teletext/sequence.h"

namespace pagora {

class EnhancedPacketHandler;
class InterruptQueue;
class TTXCarrousel;
class VBIManager;
struct TransmissionStatistics;

// kInterleaved is parallel transmission with the magazines interleaved line by line.
enum class TransmissionMode { kSerial = 0, kParallel = 1, kInterleaved = 2 };

class PageTransmissionManager {
 public:
  // Serial mode, no page lines.
  PageTransmissionManager(VBIManager& vbi, TTXCarrousel& carrousel, InterruptQueue& queue,
                          TransmissionStatistics& statistics);
  ~PageTransmissionManager();
  PageTransmissionManager(const PageTransmissionManager&) = delete;
  PageTransmissionManager& operator=(const PageTransmissionManager&) = delete;

  // Generator thread: writes the packet of one page line; always writes.
  void FillPageLine(LinePacket packet, std::uint32_t field, std::uint32_t now, bool last_line);

  // Replaces the page transmission by a new one of that kind with default settings
  // (ratios 1/1, row-adaptive off); the page in progress is dropped. Also for the mode
  // already in force.
  void SetMode(TransmissionMode mode);
  TransmissionMode Mode() const { return mode_.load(std::memory_order_relaxed); }

  // Start-up switch ("Interleave Magazines"): while on, parallel mode interleaves the
  // magazines (SetMode(kParallel) gives kInterleaved), and switching it on starts that
  // mode now, with SetMode's defaults. Serial mode stays selectable.
  void SetInterleaveMagazines(bool on);
  bool InterleaveMagazines() const { return interleave_magazines_.load(std::memory_order_relaxed); }

  // Refused when not well-formed, overlapping itself or reaching kVbiLineLimit (nothing
  // changes), or when overlapping the lines of the enhanced handlers (then no page lines
  // are left; the caller restores the previous set). The set is stored normalised.
  bool SetPageLines(const Sequence& lines);
  Sequence PageLines() const;

  // Services that send in spare page-line capacity.
  void AddSharingHandler(EnhancedPacketHandler* handler);
  bool RemoveSharingHandler(const EnhancedPacketHandler* handler);
  std::size_t SharingHandlerCount() const;

  // Settings of the current page transmission (configuration items).
  bool SetInterruptedPercent(double percent);
  bool SetOutOfSequencePercent(double percent);
  double InterruptedPercent() const;
  double OutOfSequencePercent() const;
  void SetRowAdaptive(bool on);
  bool RowAdaptive() const;

  // Main thread, once per pass of the main loop: drops the page shares the generator
  // thread retired, freeing their memory here instead of on the field pass.
  std::size_t ReleasePending() { return release_.ReleasePending(); }
  const PageReleaseQueue& ReleaseQueue() const { return release_; }

  Row0Generator& Row0() { return row0_; }
  BroadcastServiceGenerator& BroadcastService() { return broadcast_service_; }
  // The current page transmission; hold the VBIManager mutex while using it.
  PageTransmission& Transmission() { return *transmission_; }

 private:
  bool ForcedSharingPacket(LinePacket packet, std::uint32_t now);
  bool NormalSharingPacket(LinePacket packet, std::uint32_t now);

  VBIManager* vbi_;
  TTXCarrousel* carrousel_;
  InterruptQueue* queue_;
  std::atomic<TransmissionMode> mode_{TransmissionMode::kSerial};
  std::atomic<bool> interleave_magazines_{false};
  Row0Generator row0_;
  BroadcastServiceGenerator broadcast_service_;
  std::vector<EnhancedPacketHandler*> sharing_handlers_;  // not owned
  std::size_t forced_index_ = 0;
  std::size_t normal_index_ = 0;
  // Page lines filled in the current field and in the last field of each parity.
  std::uint32_t line_field_ = 0;
  std::uint32_t line_index_ = 0;
  std::array<std::uint32_t, 2> lines_per_field_{};
  TransmissionStatistics* statistics_;
  Sequence page_lines_;
  PageReleaseQueue release_;  // outlives transmission_, which retires into it
  std::unique_ptr<PageTransmission> transmission_;
};

}  // namespace pagora
