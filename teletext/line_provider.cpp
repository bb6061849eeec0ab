#include "teletext/line_provider.h"

#include <algorithm>

#include "teletext/enhanced_packet_handler.h"
#include "teletext/page_transmission_manager.h"

namespace pagora {

bool PageLineProvider::Fill(LinePacket packet, std::uint32_t field, std::uint32_t now) {
  manager_->FillPageLine(packet, field, now, last_line_);
  return true;
}

bool EnhancedPacketLineProvider::Fill(LinePacket packet, std::uint32_t field, std::uint32_t now) {
  const std::size_t n = handlers_.size();
  if (n == 0) return false;
  round_robin_ = (round_robin_ + 1) % n;
  // Services below their guaranteed rate first, then anyone with something to send;
  // each pass starts at the handler after the one that started the previous field.
  for (std::size_t i = 0; i < n; ++i) {
    EnhancedPacketHandler* h = handlers_[round_robin_];
    if (h->NeedsForcing(now) && h->TakePacket(packet, now)) return true;
    round_robin_ = (round_robin_ + 1) % n;
  }
  std::size_t last_tried = round_robin_;
  for (std::size_t i = 0; i < n; ++i) {
    EnhancedPacketHandler* h = handlers_[round_robin_];
    if (h->TakePacket(packet, now)) return true;
    last_tried = round_robin_;
    round_robin_ = (round_robin_ + 1) % n;
  }
  handlers_[last_tried]->NoteUnusedOpportunity(field, now);
  return false;
}

void EnhancedPacketLineProvider::AddHandler(EnhancedPacketHandler* handler) {
  if (!HasHandler(handler)) handlers_.push_back(handler);
}

bool EnhancedPacketLineProvider::RemoveHandler(const EnhancedPacketHandler* handler) {
  const auto it = std::find(handlers_.begin(), handlers_.end(), handler);
  if (it == handlers_.end()) return false;
  handlers_.erase(it);
  if (round_robin_ >= handlers_.size()) round_robin_ = 0;
  return true;
}

bool EnhancedPacketLineProvider::HasHandler(const EnhancedPacketHandler* handler) const {
  return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
}

}  // namespace pagora
