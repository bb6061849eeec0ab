#include "access/connections_configuration.h"

#include <cstdio>
#include <optional>

#include "access/configuration_communication.h"
#include "base/text.h"
#include "platform/clock.h"

namespace pagora {
namespace {

std::string TwoDigits(int v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

}  // namespace

ConfigurationReply ConnectionsConfiguration::Get(std::uint32_t item, ConfigurationPath path) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  ConfigurationConnections* c = connections_;
  const std::string_view name = path[path.size() - 2];
  std::optional<std::size_t> index;
  for (std::size_t i = 0; c != nullptr && i < c->ConnectionCount() && !index; ++i) {
    if (EqualsIgnoringCase(c->ConnectionName(i), name)) index = i;
  }
  if (!index) return ConfigurationReply::UnknownGroup();
  switch (item) {
    case 3: {
      const std::uint32_t seconds =
          TickDiff(Clock::Now().TickCount(), c->ConnectTick(*index)) / 1000;
      return ConfigurationReply::Value(std::to_string(seconds / 3600) + ":" +
                                       TwoDigits(static_cast<int>(seconds / 60 % 60)) + ":" +
                                       TwoDigits(static_cast<int>(seconds % 60)));
    }
    case 4:
      return ConfigurationReply::Value(c->ConnectionUserText(*index));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

std::string ConnectionsConfiguration::InstanceName(std::size_t position) {
  ConfigurationConnections* c = connections_;
  return c != nullptr && position < c->ConnectionCount() ? c->ConnectionName(position) : "";
}

}  // namespace pagora
