#include "app/log_message.h"

#include "app/log_device.h"

namespace pagora {

LogMessage::LogMessage(std::uint32_t message_id) : message_id_(message_id) {
  if (const MessageInfo* info = MessageCatalogue::Find(message_id)) {
    type_ = info->type;
    category_ = info->category;
  }
}

LogMessage::LogMessage(std::uint32_t message_id, EventType type, std::uint16_t category)
    : message_id_(message_id), type_(type), category_(category) {}

LogMessage::~LogMessage() {
  if (emitted_) return;
  emitted_ = true;
  LogDevice::Emit(*this);
}

LogMessage& LogMessage::AddArgument(std::string_view text) {
  arguments_.emplace_back(text);
  return *this;
}

LogMessage& LogMessage::AddArgument(const std::ostringstream& stream) {
  return AddArgument(stream.fail() ? std::string_view() : std::string_view(stream.view()));
}

LogMessage& LogMessage::AddArgument(const std::stringstream& stream) {
  return AddArgument(stream.fail() ? std::string_view() : std::string_view(stream.view()));
}

EventType LogMessage::EffectiveType() const {
  if (type_ != EventType::kFromId) return type_;
  return static_cast<EventType>(message_id_ >> 30);
}

std::uint16_t LogMessage::EffectiveCategory() const {
  if (category_ != 0) return category_;
  return static_cast<std::uint16_t>((message_id_ >> 16) & 0xFFFu);
}

}  // namespace pagora
