#include "app/system_log_device.h"

#include <array>
#include <vector>

#include "app/log_message.h"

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
  const std::string text = MessageTextOf(message);
  const std::string message_id = MessageCatalogue::JournalMessageId(message.message_id());
  const std::string event = std::to_string(message.message_id());
  const std::string category = std::to_string(message.EffectiveCategory());

  const auto arguments = message.arguments();
  std::vector<std::string> names;
  names.reserve(arguments.size());
  std::vector<SystemLogField> fields;
  fields.reserve(arguments.size() + 2);
  fields.push_back({"PAGORA_EVENT", event});
  fields.push_back({"PAGORA_CATEGORY", category});
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    names.push_back("PAGORA_ARG" + std::to_string(i + 1));
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    fields.push_back({names[i], arguments[i]});
  }

  SystemLogEntry entry;
  entry.priority = PriorityOf(message.event_type(), message.message_id());
  entry.message = text;
  entry.message_id = message_id;
  entry.fields = fields;
  log_->Write(entry);
}

}  // namespace pagora
