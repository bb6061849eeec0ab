// What a connection needs of the configuration tree: run one configuration command for
// a user and give its reply text, and the form of a command text that may be logged
// (the value of a SET on a hidden item replaced by "*****"). The configuration tree
// implements it; connections hold a pointer that may be null (no tree: "Not supported").
// Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace pagora {

struct UserRecord;

class ConfigurationCommands {
 public:
  virtual ~ConfigurationCommands() = default;
  // user is null for commands that come from the configuration file at start-up.
  virtual std::string RunCommand(std::string_view text, const UserRecord* user) = 0;
  virtual std::string MaskedCommandText(std::string_view text) const = 0;
};

}  // namespace pagora
