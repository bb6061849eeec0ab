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

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
        break;
    }
  }
  return out;
}

LogMessage& LogMessage::AddArgument(std::string_view text) {
  arguments_.push_back(EscapeControls(text));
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
