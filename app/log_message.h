// LogMessage: one numbered event message of the catalogue with its text arguments.
// Build it, add the arguments in the order of the placeholders %1, %2, ... and let it go
// out of scope: its destructor hands it to every registered log device (log_device.h).
// Texts are never composed freely; every event is a catalogue id (messages/message_ids.h).
//
//   LogMessage(msg::kPageInserted).AddArgument(user).AddArgument(page_text);
//   {
//     LogMessage m(msg::kIllegalPageNumber, EventType::kError, msg::kCategoryPageUpdates);
//     m.AddArgument(link_name);
//     m.AddArgument(page_text);
//   }  // emitted here
//
// A message without arguments is written with braces, LogMessage{msg::kOnAir};, since
// LogMessage(msg::kOnAir); reads as a declaration to some compilers.
//
// Arguments often carry what a peer sent (user names, command texts, page text), so
// every control character in them is written escaped (\n, \r, \t, \x1B, ...): no
// argument can break a log line or forge a line of its own.
//
// A LogMessage belongs to the thread that builds it; any thread may emit one (the main
// thread and the generator thread both do); the registry serialises the writes.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "messages/message_catalogue.h"
#include "messages/message_ids.h"

namespace pagora {

// Shown and logged in place of a password or a hidden configuration value.
inline constexpr std::string_view kHiddenValue = "*****";

// The text with every control character (below 0x20, and 0x7F) written as \n, \r, \t
// or \xHH; other bytes unchanged.
std::string EscapeControls(std::string_view text);

class LogMessage {
 public:
  // Type and category as the catalogue gives them for this id (where it lists two ways,
  // the first one); an id outside the catalogue gives an error of category 0.
  explicit LogMessage(std::uint32_t message_id);
  // Category 0 means: take bits 16 to 27 of the message id.
  LogMessage(std::uint32_t message_id, EventType type, std::uint16_t category = 0);
  // Emits the message unless it was emitted already.
  ~LogMessage();

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // Appends the text with its control characters escaped (EscapeControls).
  LogMessage& AddArgument(std::string_view text);
  // A null pointer adds an empty text.
  LogMessage& AddArgument(const char* text) {
    return AddArgument(text != nullptr ? std::string_view(text) : std::string_view());
  }
  // The stream's text; a stream in a failed state adds an empty text.
  LogMessage& AddArgument(const std::ostringstream& stream);
  LogMessage& AddArgument(const std::stringstream& stream);
  // An integer in decimal.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) LogMessage& AddArgument(T value) {
    return AddArgument(std::string_view(std::to_string(value)));
  }

  std::uint32_t message_id() const { return message_id_; }
  // The type as given; EffectiveType() resolves kFromId.
  EventType event_type() const { return type_; }
  EventType EffectiveType() const;
  // The category as given; EffectiveCategory() resolves 0 to bits 16 to 27 of the id.
  std::uint16_t category() const { return category_; }
  std::uint16_t EffectiveCategory() const;
  std::span<const std::string> arguments() const { return arguments_; }
  bool emitted() const { return emitted_; }

 private:
  std::vector<std::string> arguments_;
  std::uint32_t message_id_ = 0;
  EventType type_ = EventType::kError;
  std::uint16_t category_ = 0;
  bool emitted_ = false;
};

}  // namespace pagora
