// LogDevice: the base of the log outputs, and the registry that hands every emitted
// LogMessage to the registered outputs in registration order. While at least one output
// is registered the registry holds the message texts and category names of the message
// text file (LOGMSG.DAT), which the console and file output shows.
//
// Any thread may register, unregister and emit. One lock is held around the hand-over
// to the outputs, so that lines from the main thread and the generator thread never
// interleave; Write is therefore called with that lock held and must not emit itself
// (a message emitted from inside Write is dropped).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagora {

class LogMessage;

class LogDevice {
 public:
  // Unregisters the device if it still is. A derived device unregisters in its own
  // destructor already, so that no write reaches a half-destroyed object.
  virtual ~LogDevice();
  virtual void Write(const LogMessage& message) = 0;

  LogDevice(const LogDevice&) = delete;
  LogDevice& operator=(const LogDevice&) = delete;

  // --- Registry ----------------------------------------------------------------
  // Appends the device; the first registration loads the message text file. A device
  // registered twice is kept once.
  static void Register(LogDevice* device);
  // Removes the device; when none is left the text tables are freed.
  static void Unregister(LogDevice* device);
  static std::size_t RegisteredCount();
  // The message text file read at the next first registration; the service program
  // sets "LOGMSG.DAT" of its program directory. Until set: "LOGMSG.DAT" in the
  // current directory.
  static void SetMessageFile(std::string path);
  // Hands the message to every registered device in registration order. Only the
  // destructor of LogMessage calls this.
  static void Emit(const LogMessage& message);

  // --- Text tables; to be called only from within Write ---------------------------
  // nullptr when the file has no text for the id or name for the category.
  static const std::string* MessageText(std::uint32_t message_id);
  static const std::string* CategoryText(std::uint16_t category);

 protected:
  LogDevice() = default;
};

// Replaces the placeholders %1..%99 of a message text with the arguments (counting from
// 1). A placeholder is "%" and one or two digits; "%%" before any digit gives "%" and
// the placeholder goes on; a placeholder without digits or beyond the arguments is
// removed. Without arguments the text is returned unchanged.
std::string ExpandPlaceholders(std::string_view text, std::span<const std::string> arguments);

}  // namespace pagora
