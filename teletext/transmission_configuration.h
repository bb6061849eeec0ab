// The configuration items of the group "Teletext" that belong to the page transmission:
// "Max Interrupt Pages", "Max OOS Pages", "Row Adaptive Transmission" and "Serial
// Transmission" (items 5 to 8). Main thread only; each access holds the VBI manager's
// mutex, as the generator thread reads the transmission under it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class VBIManager;

class TransmissionConfiguration final : public ConfigurationGroup {
 public:
  explicit TransmissionConfiguration(VBIManager& vbi) : vbi_(vbi) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;

 private:
  VBIManager& vbi_;
};

}  // namespace pagora
