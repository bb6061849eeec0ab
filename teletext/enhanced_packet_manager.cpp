#include "teletext/enhanced_packet_manager.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/line_provider.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

}  // namespace

EnhancedPacketManager::EnhancedPacketManager(VBIManager& vbi) : vbi_(&vbi) {}

EnhancedPacketManager::~EnhancedPacketManager() {
  std::lock_guard lock(vbi_->Mutex());
  for (auto& handler : handlers_) FreeLines(*handler);
  handlers_.clear();
}

bool EnhancedPacketManager::AddHandler(std::unique_ptr<EnhancedPacketHandler> handler) {
  std::lock_guard lock(vbi_->Mutex());
  if (!handler || FindHandler(handler->Name()) != nullptr) return false;
  if (!AllocateLines(*handler)) return false;
  handlers_.push_back(std::move(handler));
  return true;
}

bool EnhancedPacketManager::RemoveHandler(std::string_view name) {
  std::lock_guard lock(vbi_->Mutex());
  const auto it = std::find_if(handlers_.begin(), handlers_.end(),
                               [name](const auto& h) { return EqualsIgnoringCase(h->Name(), name); });
  if (it == handlers_.end() || !FreeLines(**it)) return false;
  handlers_.erase(it);
  return true;
}

bool EnhancedPacketManager::SetHandlerLines(std::string_view name, bool share_page_lines,
                                            const Sequence& lines) {
  std::lock_guard lock(vbi_->Mutex());
  EnhancedPacketHandler* handler = FindHandler(name);
  if (handler == nullptr) return false;
  const bool old_share = handler->share_page_lines_;
  Sequence old_lines = handler->lines_;
  const bool was_allocated = handler->allocated_;
  if (was_allocated) FreeLines(*handler);
  handler->share_page_lines_ = share_page_lines;
  handler->lines_ = lines;
  if (AllocateLines(*handler)) return true;
  handler->share_page_lines_ = old_share;
  handler->lines_ = std::move(old_lines);
  if (was_allocated) AllocateLines(*handler);
  return false;
}

EnhancedPacketHandler* EnhancedPacketManager::FindHandler(std::string_view name) const {
  std::lock_guard lock(vbi_->Mutex());
  for (const auto& h : handlers_) {
    if (EqualsIgnoringCase(h->Name(), name)) return h.get();
  }
  return nullptr;
}

EnhancedPacketHandler* EnhancedPacketManager::Handler(std::size_t index) const {
  std::lock_guard lock(vbi_->Mutex());
  return index < handlers_.size() ? handlers_[index].get() : nullptr;
}

std::size_t EnhancedPacketManager::HandlerCount() const {
  std::lock_guard lock(vbi_->Mutex());
  return handlers_.size();
}

Sequence EnhancedPacketManager::Lines() const {
  std::lock_guard lock(vbi_->Mutex());
  Sequence lines;
  for (const auto& h : handlers_) {
    if (!h->SharesPageLines()) lines.Append(h->Lines());
  }
  return lines;
}

bool EnhancedPacketManager::AllocateLines(EnhancedPacketHandler& handler) {
  if (handler.allocated_) return false;
  if (handler.SharesPageLines()) {
    vbi_->PageTransmission().AddSharingHandler(&handler);
  } else {
    const Sequence& lines = handler.Lines();
    if (!lines.WellFormed() || lines.OverlapsItself() ||
        lines.Overlaps(vbi_->PageTransmission().PageLines()) ||
        std::any_of(lines.begin(), lines.end(),
                    [](const Sequence::Interval& i) { return i.last >= kVbiLineLimit; })) {
      return false;
    }
    for (const Sequence::Interval& interval : lines) {
      for (std::uint32_t line = interval.first; line <= interval.last; ++line) {
        EnhancedPacketLineProvider* provider = ProviderOfLine(line);
        if (provider == nullptr) {
          auto created = std::make_unique<EnhancedPacketLineProvider>(line);
          provider = created.get();
          vbi_->AddProvider(std::move(created));
          providers_.push_back(provider);
        }
        provider->AddHandler(&handler);
      }
    }
  }
  handler.allocated_ = true;
  return true;
}

bool EnhancedPacketManager::FreeLines(EnhancedPacketHandler& handler) {
  if (!handler.allocated_) return false;
  if (handler.SharesPageLines()) {
    vbi_->PageTransmission().RemoveSharingHandler(&handler);
  } else {
    for (auto it = providers_.begin(); it != providers_.end();) {
      EnhancedPacketLineProvider* provider = *it;
      provider->RemoveHandler(&handler);
      if (provider->HandlerCount() == 0) {
        const std::uint32_t line = provider->Line();
        it = providers_.erase(it);
        vbi_->RemoveProviders(Sequence{{line, line}});  // deletes the provider
      } else {
        ++it;
      }
    }
  }
  handler.allocated_ = false;
  return true;
}

EnhancedPacketLineProvider* EnhancedPacketManager::ProviderOfLine(std::uint32_t line) const {
  for (EnhancedPacketLineProvider* p : providers_) {
    if (p->Line() == line) return p;
  }
  return nullptr;
}

}  // namespace pagora
