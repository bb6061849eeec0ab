// The configuration group "System Info": the version banner, the start time and the
// number of page sets in the carousel, all read-only. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/configuration_group.h"
#include "platform/clock.h"

namespace pagora {

class TTXCarrousel;

class SystemInfoConfiguration final : public ConfigurationGroup {
 public:
  // "Version" and "Start Time" come from these; empty ones give "" and 00/00-0000.
  SystemInfoConfiguration(const TTXCarrousel& carousel,
                          std::function<std::string()> version_banner,
                          std::function<CivilTime()> start_time)
      : carousel_(carousel),
        version_banner_(std::move(version_banner)),
        start_time_(std::move(start_time)) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;

 private:
  const TTXCarrousel& carousel_;
  std::function<std::string()> version_banner_;
  std::function<CivilTime()> start_time_;
};

}  // namespace pagora
