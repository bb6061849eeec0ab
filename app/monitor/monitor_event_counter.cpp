#include "app/monitor/monitor_event_counter.h"

#include "app/log_message.h"

namespace pagora {

MonitorEventCounter::~MonitorEventCounter() {
  Unregister(this);
}

void MonitorEventCounter::Write(const LogMessage& message) {
  const std::uint32_t id = message.message_id();
  if (id == msg::kPageInserted) {
    inserted_.fetch_add(1, std::memory_order_relaxed);
  } else if (id == msg::kPageChanged) {
    changed_.fetch_add(1, std::memory_order_relaxed);
  } else if (id == msg::kPageRemoved) {
    removed_.fetch_add(1, std::memory_order_relaxed);
  }
  EventType type = message.event_type();
  if (type == EventType::kFromId) type = static_cast<EventType>(id >> 30);
  if (type == EventType::kError && message.EffectiveCategory() == msg::kCategoryCommunication) {
    link_errors_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace pagora
