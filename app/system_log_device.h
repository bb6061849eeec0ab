// SystemLogDevice: the log output into the machine's system log (the systemd journal,
// else syslog) under the source name "pagorad". Each message becomes one entry: the
// catalogue text with the arguments filled in, a MESSAGE_ID derived from the message
// id, the priority from the event type, and the id, category and each argument as
// fields of their own, which the journal message catalogue (pagomsg.catalog) refers to.
//
// Write is called by the registry under its lock (any thread); construction,
// RegisterMessageFile and destruction belong to the thread that owns the outputs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/log_device.h"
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

  const std::string& source_name() const { return source_name_; }
  const SystemLog* system_log() const { return log_.get(); }

  static SystemLogPriority PriorityOf(EventType type, std::uint32_t message_id);
  // The catalogue text with the placeholders filled in; for an id outside the catalogue
  // its number, as the console shows it.
  static std::string MessageTextOf(const LogMessage& message);

 private:
  std::string source_name_;
  std::unique_ptr<SystemLog> log_;
};

}  // namespace pagora
