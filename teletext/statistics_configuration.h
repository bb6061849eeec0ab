// The read-only configuration groups of the transmission's figures: "Transmission
// Statistics" (the lines in use, packet and page counts and rates) and "External Extended
// Packets Statistics" (packets of the raw packet services). Main thread only; the
// figures are read under the VBI manager's mutex, as the generator thread counts under it.
#pragma once

#include <cstdint>

#include "base/configuration_group.h"

namespace pagora {

class VBIManager;

class StatisticsConfiguration final : public ConfigurationGroup {
 public:
  explicit StatisticsConfiguration(VBIManager& vbi) : vbi_(vbi) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;

 private:
  VBIManager& vbi_;
};

class ExternalStatisticsConfiguration final : public ConfigurationGroup {
 public:
  explicit ExternalStatisticsConfiguration(VBIManager& vbi) : vbi_(vbi) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;

 private:
  VBIManager& vbi_;
};

}  // namespace pagora
