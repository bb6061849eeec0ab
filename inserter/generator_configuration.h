// The configuration groups of the inserter card: "Generator" (the card's settings, which
// reach the generator thread through its reconfiguration handshake) and "Generator
// Status" (read-only; reading "Sync Lost" and "Buffer Underflow" clears them). Both go
// through ConfigurationGenerator, null when there is no card. Main thread only; never
// with the VBI manager's mutex held.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class ConfigurationGenerator;

class GeneratorConfiguration final : public ConfigurationGroup {
 public:
  explicit GeneratorConfiguration(ConfigurationGenerator* generator) : generator_(generator) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;

 private:
  ConfigurationGenerator* generator_;
};

class GeneratorStatusConfiguration final : public ConfigurationGroup {
 public:
  explicit GeneratorStatusConfiguration(ConfigurationGenerator* generator)
      : generator_(generator) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;

 private:
  ConfigurationGenerator* generator_;
};

}  // namespace pagora
