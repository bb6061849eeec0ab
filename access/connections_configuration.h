// The configuration group "Connections": one read-only instance per connection of the
// communication manager, named as the manager names it, with the time since it was made
// and its logged-on user. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/configuration_group.h"

namespace pagora {

class ConfigurationConnections;

class ConnectionsConfiguration final : public ConfigurationInstances {
 public:
  // null: no communication manager, no connections.
  explicit ConnectionsConfiguration(ConfigurationConnections* connections = nullptr)
      : connections_(connections) {}
  void SetConnections(ConfigurationConnections* connections) { connections_ = connections; }

  // "Connect Time" (item 3) as h:mm:ss, "User" (item 4).
  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  std::string InstanceName(std::size_t position) override;

 private:
  ConfigurationConnections* connections_;
};

}  // namespace pagora
