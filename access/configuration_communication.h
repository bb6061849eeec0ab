// What the configuration group "Connections" needs of the communication manager: its
// connections in order, by name, with their connect time and logged-on user. The manager
// implements this interface; the group (connections_configuration.h) holds a pointer
// that may be null (no manager: no connections). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagora {

class ConfigurationConnections {
 public:
  virtual ~ConfigurationConnections() = default;

  // Number of connections, in the manager's order.
  virtual std::size_t ConnectionCount() const = 0;
  // The name of the connection at a position (below ConnectionCount()).
  virtual std::string ConnectionName(std::size_t index) const = 0;
  // The tick count (platform clock) at which the connection was made.
  virtual std::uint32_t ConnectTick(std::size_t index) const = 0;
  // Empty before the first logon or logoff, the user's name, or "?" after a logoff.
  virtual std::string ConnectionUserText(std::size_t index) const = 0;
};

}  // namespace pagora
