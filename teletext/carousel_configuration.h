// The configuration groups over the carousel: "Default Page Timing", one instance per
// page with a default timing (added and removed by ADD and REMOVE, each change taking
// the carousel's writer lock without waiting), and "Subpage Count", one read-only
// instance per page in the carousel. Instances are named by the page number in
// hexadecimal. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/configuration_group.h"

namespace pagora {

class TTXCarrousel;

class PageTimingConfiguration final : public ConfigurationInstances {
 public:
  explicit PageTimingConfiguration(TTXCarrousel& carousel) : carousel_(carousel) {}

  // Items 0 to 3: "Min Transmit Time", "Max Transmit Time", "Default Min Subpage Time",
  // "Default Max Subpage Time"; empty when unset.
  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  // Refused for a page the caller may not change the default timing of.
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;
  std::string InstanceName(std::size_t position) override;
  // The timing is made by the SETs of the items' defaults that follow.
  ConfigurationReply Add(ConfigurationPath path, const ConfigurationCaller& caller) override;
  ConfigurationReply Remove(ConfigurationPath path, const ConfigurationCaller& caller) override;

 private:
  TTXCarrousel& carousel_;
};

class SubpageCountConfiguration final : public ConfigurationInstances {
 public:
  explicit SubpageCountConfiguration(const TTXCarrousel& carousel) : carousel_(carousel) {}

  // The number of subpages of the page the path ends with.
  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  std::string InstanceName(std::size_t position) override;
  std::vector<std::string> InstanceNames() override;

 private:
  const TTXCarrousel& carousel_;
};

}  // namespace pagora
