// The configuration group "Broadcast Service": the broadcast service packet (8/30)
// generator's switch, intervals, network identification, status display, initial page,
// time offset and program labels. Main thread only; each access holds the VBI manager's
// mutex, under which the generator thread reads the packet's settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class VBIManager;

class BroadcastServiceConfiguration final : public ConfigurationGroup {
 public:
  // "Half Hour Time Offset": the offset follows the machine's time zone.
  static constexpr std::string_view kAutomaticTimeOffset = "Auto";

  explicit BroadcastServiceConfiguration(VBIManager& vbi) : vbi_(vbi) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;

 private:
  VBIManager& vbi_;
};

}  // namespace pagora
