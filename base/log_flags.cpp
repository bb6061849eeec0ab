#include "base/log_flags.h"

#include "base/ini_file.h"
#include "base/log_message.h"

namespace pagora {

LogFlags LogFlags::Read(IniFile& file, std::string_view section) {
  std::uint32_t bits = 0;
  for (const Key& key : kKeys) {
    int value = 0;
    if (file.Get(section, key.name, value) && value != 0) bits |= key.bit;
  }
  return LogFlags(bits);
}

bool LogFlags::Enables(std::uint32_t message_id, EventType type) const {
  switch (message_id) {
    case msg::kLinkCommand:
      return Has(kCommands);
    case msg::kLinkReply:
      return Has(kReplies);
    case msg::kLinkProgress:
      return Has(kProgress);
    case msg::kLinkConnected:
    case msg::kLinkDisconnected:
    case msg::kLinkCommunication:
      return Has(kCommunication);
    case msg::kLinkWarning:
      return Has(kWarnings);
    case msg::kLinkError:
      return type != EventType::kWarning || Has(kWarnings);
    default:
      return true;
  }
}

std::string StripControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 32) out += c;
  }
  return out;
}

bool LogLinkEvent(LogFlags flags, std::uint32_t message_id, std::string_view connection,
                  std::string_view text, EventType type) {
  const bool is_error_event = message_id == msg::kLinkError;
  if (!is_error_event) {
    const MessageInfo* info = MessageCatalogue::Find(message_id);
    type = info != nullptr ? info->type : EventType::kInformation;
  }
  if (!flags.Enables(message_id, type)) return false;
  const std::uint16_t category = is_error_event ? msg::kCategoryCommunication : msg::kCategoryNone;
  LogMessage message(message_id, type, category);
  message.AddArgument(connection);
  if (message_id == msg::kLinkConnected || message_id == msg::kLinkDisconnected) return true;
  if (is_error_event) {
    message.AddArgument(text);
  } else {
    message.AddArgument(StripControlCharacters(text));
  }
  return true;
}

}  // namespace pagora
