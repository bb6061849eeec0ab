#include "teletext/page_transmission_manager.h"

#include <algorithm>
#include <mutex>

#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/interleaved_page_transmission.h"
#include "teletext/transmission_statistics.h"
#include "teletext/vbi_manager.h"

namespace pagora {

PageTransmissionManager::PageTransmissionManager(VBIManager& vbi, TTXCarrousel& carrousel,
                                                 InterruptQueue& queue,
                                                 TransmissionStatistics& statistics)
    : vbi_(&vbi),
      carrousel_(&carrousel),
      queue_(&queue),
      broadcast_service_(statistics),
      statistics_(&statistics),
      transmission_(std::make_unique<SerialPageTransmission>(carrousel, queue, row0_, statistics,
                                                             release_)) {}

PageTransmissionManager::~PageTransmissionManager() = default;

void PageTransmissionManager::FillPageLine(LinePacket packet, std::uint32_t field,
                                           std::uint32_t now, bool last_line) {
  PageTransmission& tx = *transmission_;
  // Lines per field, as counted in the last field of the same parity.
  if (field != line_field_) {
    lines_per_field_[line_field_ & 1] = line_index_;
    line_field_ = field;
    line_index_ = 0;
  }
  const std::uint32_t expected = lines_per_field_[field & 1];
  tx.SetLinesLeft(expected > line_index_ ? expected - line_index_ : 1);
  ++line_index_;
  if (!broadcast_service_.ForcedPacket(now, packet) && !ForcedSharingPacket(packet, now) &&
      !tx.TakeInterruptingHeader(packet, field, last_line, now) &&
      !tx.TakeRowPacket(packet, field, now) && !tx.TakeHeader(packet, field, last_line, now) &&
      !broadcast_service_.SparePacket(now, packet) && !NormalSharingPacket(packet, now)) {
    tx.TakeFiller(packet, field, now);
  }
  ++statistics_->page_line_packets;
}

bool PageTransmissionManager::ForcedSharingPacket(LinePacket packet, std::uint32_t now) {
  const std::size_t n = sharing_handlers_.size();
  if (n == 0) return false;
  forced_index_ = (forced_index_ + 1) % n;
  for (std::size_t i = 0; i < n; ++i) {
    EnhancedPacketHandler* h = sharing_handlers_[forced_index_];
    if (h->NeedsForcing(now) && h->TakePacket(packet, now)) {
      statistics_->raw_packets_on_page_lines.Count(now);
      return true;
    }
    forced_index_ = (forced_index_ + 1) % n;
  }
  return false;
}

bool PageTransmissionManager::NormalSharingPacket(LinePacket packet, std::uint32_t now) {
  const std::size_t n = sharing_handlers_.size();
  if (n == 0) return false;
  normal_index_ = (normal_index_ + 1) % n;
  for (std::size_t i = 0; i < n; ++i) {
    if (sharing_handlers_[normal_index_]->TakePacket(packet, now)) {
      statistics_->raw_packets_on_page_lines.Count(now);
      return true;
    }
    normal_index_ = (normal_index_ + 1) % n;
  }
  return false;
}

void PageTransmissionManager::SetMode(TransmissionMode mode) {
  std::lock_guard lock(vbi_->Mutex());
  if (mode == TransmissionMode::kParallel && InterleaveMagazines()) {
    mode = TransmissionMode::kInterleaved;
  }
  std::unique_ptr<PageTransmission> next;
  if (mode == TransmissionMode::kInterleaved) {
    next = std::make_unique<InterleavedPageTransmission>(*carrousel_, *queue_, row0_, *statistics_,
                                                         release_);
  } else if (mode == TransmissionMode::kParallel) {
    next = std::make_unique<ParallelPageTransmission>(*carrousel_, *queue_, row0_, *statistics_,
                                                      release_);
  } else {
    next = std::make_unique<SerialPageTransmission>(*carrousel_, *queue_, row0_, *statistics_,
                                                    release_);
  }
  transmission_ = std::move(next);
  mode_.store(mode, std::memory_order_relaxed);
}

void PageTransmissionManager::SetInterleaveMagazines(bool on) {
  std::lock_guard lock(vbi_->Mutex());
  interleave_magazines_.store(on, std::memory_order_relaxed);
  if (on) SetMode(TransmissionMode::kInterleaved);
}

bool PageTransmissionManager::SetPageLines(const Sequence& lines) {
  std::lock_guard lock(vbi_->Mutex());
  if (!lines.WellFormed() || lines.OverlapsItself() ||
      std::any_of(lines.begin(), lines.end(),
                  [](const Sequence::Interval& i) { return i.last >= kVbiLineLimit; })) {
    return false;
  }
  vbi_->RemoveProviders(page_lines_);
  page_lines_.Clear();
  if (lines.Overlaps(vbi_->EnhancedPackets().Lines())) return false;

  page_lines_ = lines.Normalised();
  // A new page may start only on the last page line of each field.
  std::uint32_t last_first_field = 0;
  bool has_first_field = false;
  std::uint32_t last_overall = 0;
  for (const Sequence::Interval& i : page_lines_) {
    if (i.first < kSecondFieldFirstLine) {
      last_first_field = std::min(i.last, kSecondFieldFirstLine - 1);
      has_first_field = true;
    }
    last_overall = i.last;
  }
  for (const Sequence::Interval& i : page_lines_) {
    for (std::uint32_t line = i.first; line <= i.last; ++line) {
      const bool last_line = (has_first_field && line == last_first_field) || line == last_overall;
      vbi_->AddProvider(std::make_unique<PageLineProvider>(line, *this, last_line));
    }
  }
  return true;
}

Sequence PageTransmissionManager::PageLines() const {
  std::lock_guard lock(vbi_->Mutex());
  return page_lines_;
}

void PageTransmissionManager::AddSharingHandler(EnhancedPacketHandler* handler) {
  std::lock_guard lock(vbi_->Mutex());
  if (std::find(sharing_handlers_.begin(), sharing_handlers_.end(), handler) ==
      sharing_handlers_.end()) {
    sharing_handlers_.push_back(handler);
  }
}

bool PageTransmissionManager::RemoveSharingHandler(const EnhancedPacketHandler* handler) {
  std::lock_guard lock(vbi_->Mutex());
  const auto it = std::find(sharing_handlers_.begin(), sharing_handlers_.end(), handler);
  if (it == sharing_handlers_.end()) return false;
  sharing_handlers_.erase(it);
  if (forced_index_ >= sharing_handlers_.size()) forced_index_ = 0;
  if (normal_index_ >= sharing_handlers_.size()) normal_index_ = 0;
  return true;
}

std::size_t PageTransmissionManager::SharingHandlerCount() const {
  std::lock_guard lock(vbi_->Mutex());
  return sharing_handlers_.size();
}

bool PageTransmissionManager::SetInterruptedPercent(double percent) {
  std::lock_guard lock(vbi_->Mutex());
  return transmission_->SetInterruptedPercent(percent);
}

bool PageTransmissionManager::SetOutOfSequencePercent(double percent) {
  std::lock_guard lock(vbi_->Mutex());
  return transmission_->SetOutOfSequencePercent(percent);
}

double PageTransmissionManager::InterruptedPercent() const {
  std::lock_guard lock(vbi_->Mutex());
  return transmission_->InterruptedPercent();
}

double PageTransmissionManager::OutOfSequencePercent() const {
  std::lock_guard lock(vbi_->Mutex());
  return transmission_->OutOfSequencePercent();
}

void PageTransmissionManager::SetRowAdaptive(bool on) {
  std::lock_guard lock(vbi_->Mutex());
  transmission_->SetRowAdaptive(on);
}

bool PageTransmissionManager::RowAdaptive() const {
  std::lock_guard lock(vbi_->Mutex());
  return transmission_->RowAdaptive();
}

}  // namespace pagora
