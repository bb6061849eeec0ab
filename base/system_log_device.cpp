#include "base/system_log_device.h"

#include <array>
#include <vector>

#include "base/log_message.h"
#include "platform/clock.h"

namespace pagora {

SystemLogDevice::SystemLogDevice(std::string source_name, std::string_view server_name)
    : source_name_(std::move(source_name)) {
  if (server_name.empty()) log_ = std::make_unique<SystemLog>(source_name_);
}

SystemLogDevice::~SystemLogDevice() {
  Unregister(this);
}

bool SystemLogDevice::RegisterMessageFile(const std::string& path) {
  return JournalCatalogueInstalled(path);
}

SystemLogPriority SystemLogDevice::PriorityOf(EventType type, std::uint32_t message_id) {
  if (type == EventType::kFromId) type = static_cast<EventType>(message_id >> 30);
  switch (type) {
    case EventType::kSuccess:
      return SystemLogPriority::kNotice;
    case EventType::kInformation:
      return SystemLogPriority::kInformation;
    case EventType::kWarning:
      return SystemLogPriority::kWarning;
    default:
      return SystemLogPriority::kError;
  }
}

std::string SystemLogDevice::MessageTextOf(const LogMessage& message) {
  if (const MessageInfo* info = MessageCatalogue::Find(message.message_id())) {
    return ExpandPlaceholders(info->text, message.arguments());
  }
  return std::to_string(message.message_id() & 0xFFFFu);
}

void SystemLogDevice::Write(const LogMessage& message) {
  if (!log_) return;
  if (page_change_limit_ > 0 && message.EffectiveCategory() == msg::kCategoryPageChanges) {
    std::lock_guard lock(mutex_);
    EndSecond(Clock::Now().TickCount());
    if (sent_in_second_ >= page_change_limit_) {
      ++held_back_;
      return;
    }
    if (sent_in_second_++ == 0) second_start_ = Clock::Now().TickCount();
  }
  WriteEntry(message.message_id(), message.event_type(), message.EffectiveCategory(),
             MessageTextOf(message), message.arguments());
}

void SystemLogDevice::FlushSummary(bool ending) {
  if (!log_ || page_change_limit_ == 0) return;
  std::lock_guard lock(mutex_);
  EndSecond(Clock::Now().TickCount(), ending);
}

void SystemLogDevice::EndSecond(std::uint32_t now, bool ending) {
  if (sent_in_second_ == 0 || (!ending && TickDiff(now, second_start_) < 1000)) return;
  if (held_back_ > 0) {
    const std::string arguments[] = {std::to_string(held_back_),
                                     std::to_string(page_change_limit_)};
    const MessageInfo* info = MessageCatalogue::Find(msg::kPageChangesSummarised);
    WriteEntry(msg::kPageChangesSummarised, EventType::kInformation, msg::kCategoryPageChanges,
               info != nullptr ? ExpandPlaceholders(info->text, arguments) : std::string(),
               arguments);
  }
  sent_in_second_ = 0;
  held_back_ = 0;
}

void SystemLogDevice::WriteEntry(std::uint32_t message_id, EventType type,
                                 std::uint16_t category, std::string_view text,
                                 std::span<const std::string> arguments) {
  const std::string journal_id = MessageCatalogue::JournalMessageId(message_id);
  const std::string event = std::to_string(message_id);
  const std::string category_text = std::to_string(category);

  std::vector<std::string> names;
  names.reserve(arguments.size());
  std::vector<SystemLogField> fields;
  fields.reserve(arguments.size() + 2);
  fields.push_back({"PAGORA_EVENT", event});
  fields.push_back({"PAGORA_CATEGORY", category_text});
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    names.push_back("PAGORA_ARG" + std::to_string(i + 1));
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    fields.push_back({names[i], arguments[i]});
  }

  SystemLogEntry entry;
  entry.priority = PriorityOf(type, message_id);
  entry.message = text;
  entry.message_id = journal_id;
  entry.fields = fields;
  log_->Write(entry);
}

}  // namespace pagora
