// The event message catalogue compiled into the programs: every numbered message with
// its text, the event type and category with which it is emitted, and the category
// names. The data is generated at build time from messages/message_table.txt; the named
// ids are in messages/message_ids.h (namespace pagora::msg). Read-only: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagora {

// Event type of a message as emitted. kFromId takes the type from bits 30 and 31 of
// the message id (0 to 3 in the order below).
enum class EventType : std::uint32_t {
  kSuccess = 0,
  kInformation = 1,
  kWarning = 2,
  kError = 3,
  kFromId = 4,
};

struct MessageInfo {
  std::uint32_t id = 0;
  std::string_view name;  // the constant's name in pagora::msg, e.g. "kOnAir"
  std::string_view text;  // with the placeholders %1..%n, without a line end
  EventType type = EventType::kError;
  std::uint16_t category = 0;
  // The second way the message is emitted (e.g. message 8: error for a page command,
  // warning for a configuration command); equal to type/category when there is one way.
  EventType alternate_type = EventType::kError;
  std::uint16_t alternate_category = 0;
  bool emitted = true;  // false for the catalogue entries nothing emits (0, 17, 25, 30)
};

struct CategoryInfo {
  std::uint16_t category = 0;
  std::string_view name;
};

class MessageCatalogue {
 public:
  // All messages, in ascending id order.
  static std::span<const MessageInfo> Messages();
  // nullptr when the id is not in the catalogue.
  static const MessageInfo* Find(std::uint32_t id);
  static std::span<const CategoryInfo> Categories();
  static const CategoryInfo* FindCategory(std::uint16_t category);

  // The journal's 128-bit MESSAGE_ID of a message, as 32 lowercase hexadecimal digits:
  // a fixed 96-bit prefix that belongs to this program followed by the id.
  static std::string JournalMessageId(std::uint32_t id) {
    constexpr std::string_view kPrefix = "5e0b7c2a91d44f3c8a6d13f7";
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out(kPrefix);
    for (int shift = 28; shift >= 0; shift -= 4) {
      out.push_back(kDigits[(id >> shift) & 0xFu]);
    }
    return out;
  }
};

}  // namespace pagora
