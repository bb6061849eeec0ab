// SystemLogDevice: the log output into the machine's system log (the systemd journal,
// else syslog) under the source name "pagorad". Each message becomes one entry: the
// catalogue text with the arguments filled in, a MESSAGE_ID derived from the message
// id, the priority from the event type, and the id, category and each argument as
// fields of their own, which the journal message catalogue (pagomsg.catalog) refers to.
//
// Page changes (messages of category 501) come in bursts when many editors write: beyond
// a settable number a second they are not sent one by one; one entry (message 4140) per
// second counts the rest. The log file keeps every line.
//
// Write is called by the registry under its lock (any thread); FlushSummary by the owner
// from time to time (any thread); construction, RegisterMessageFile, SetPageChangeLimit
// and destruction belong to the thread that owns the outputs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/log_device.h"
#include "messages/message_catalogue.h"
#include "platform/system_log.h"

namespace pagora {

// The journal message catalogue beside the program, which the package installs where the
// journal reads it.
inline constexpr std::string_view kMessageCatalogueFileName = "pagomsg.catalog";

class SystemLogDevice final : public LogDevice {
 public:
  static constexpr std::string_view kDefaultSourceName = "pagorad";

  // Not registered yet: the owner registers it (LogDevice::Register). There is no remote
  // system log on Linux: `server_name` must be empty, else the output is not valid.
  explicit SystemLogDevice(std::string source_name = std::string(kDefaultSourceName),
                           std::string_view server_name = {});
  ~SystemLogDevice() override;

  // The system log could be opened; an output that is not valid is discarded.
  bool Valid() const { return log_ != nullptr; }
  // True when the journal reads the message catalogue file `path` (the package installed
  // it); false otherwise. Writes nothing: a program run from a build tree leaves the
  // system folders alone.
  bool RegisterMessageFile(const std::string& path);

  void Write(const LogMessage& message) override;

  // Page changes sent one by one in a second; 0: all of them. kDefaultPageChangeLimit
  // unless set.
  static constexpr std::uint32_t kDefaultPageChangeLimit = 10;
  void SetPageChangeLimit(std::uint32_t per_second) { page_change_limit_ = per_second; }
  // Sends the count of page changes held back in a second that has ended, or with
  // `ending` (the program stops) in the current one. Write does it too; the owner calls
  // it so that the count of the last burst is not held back until the next page change.
  void FlushSummary(bool ending = false);

  const std::string& source_name() const { return source_name_; }
  const SystemLog* system_log() const { return log_.get(); }

  static SystemLogPriority PriorityOf(EventType type, std::uint32_t message_id);
  // The catalogue text with the placeholders filled in; for an id outside the catalogue
  // its number, as the console shows it.
  static std::string MessageTextOf(const LogMessage& message);

 private:
  void WriteEntry(std::uint32_t message_id, EventType type, std::uint16_t category,
                  std::string_view text, std::span<const std::string> arguments);
  // Ends the counting second when it is over at tick `now` (or at once with `ending`),
  // sending its count. With mutex_ held.
  void EndSecond(std::uint32_t now, bool ending = false);

  std::string source_name_;
  std::unique_ptr<SystemLog> log_;
  std::uint32_t page_change_limit_ = kDefaultPageChangeLimit;
  std::mutex mutex_;  // guards the counting second
  std::uint32_t second_start_ = 0;
  std::uint32_t sent_in_second_ = 0;
  std::uint32_t held_back_ = 0;
};

}  // namespace pagora
