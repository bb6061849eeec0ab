// LogFlags: the per-link bits that choose which link events of a connection are logged
// (messages 3000 to 3007), read from the link's section of pagorad.ini. A plain value:
// any thread may use its own copy. LogLinkEvent emits one link event as the flags say.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "messages/message_catalogue.h"

namespace pagora {

class IniFile;

class LogFlags {
 public:
  static constexpr std::uint32_t kCommands = 1;       // 3000 every command received
  static constexpr std::uint32_t kReplies = 2;        // 3003 every reply sent
  static constexpr std::uint32_t kProgress = 4;       // 3004 progress notes
  static constexpr std::uint32_t kCommunication = 8;  // 3005, 3001 connected, 3002 disconnected
  static constexpr std::uint32_t kWarnings = 16;      // 3007, and 3006 as a warning

  struct Key {
    std::string_view name;
    std::uint32_t bit;
  };
  // The keys of a link section, in bit order; a non-zero integer sets the bit.
  static constexpr std::array<Key, 5> kKeys = {{
      {"LogCommands", kCommands},
      {"LogReplies", kReplies},
      {"LogProgress", kProgress},
      {"LogCommunication", kCommunication},
      {"LogWarnings", kWarnings},
  }};

  constexpr LogFlags() = default;
  constexpr explicit LogFlags(std::uint32_t bits) : bits_(bits) {}

  // The five keys of the link section `section`; a missing key leaves its bit clear.
  static LogFlags Read(IniFile& file, std::string_view section);

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool Has(std::uint32_t bit) const { return (bits_ & bit) != 0; }

  // Whether link event `message_id` of type `type` is to be emitted. 3006 as an error
  // is emitted whatever the flags; ids outside 3000 to 3007 always are.
  bool Enables(std::uint32_t message_id, EventType type) const;

  friend constexpr bool operator==(LogFlags, LogFlags) = default;

 private:
  std::uint32_t bits_ = 0;
};

// The text with every character below 32 removed, as link events carry it.
std::string StripControlCharacters(std::string_view text);

// Emits link event `message_id` (3000 to 3007) of connection `connection` with `text`
// as %2 when the flags enable it; the texts of 3000 to 3005 and 3007 are stripped of
// control characters first. 3001 and 3002 carry no text. `type` matters only for 3006
// (kError or kWarning); the others take the catalogue's type. True when emitted.
bool LogLinkEvent(LogFlags flags, std::uint32_t message_id, std::string_view connection,
                  std::string_view text = {}, EventType type = EventType::kError);

}  // namespace pagora
