#include "app/core/system_info_configuration.h"

#include <cstdio>

#include "teletext/ttx_carrousel.h"

namespace pagora {

ConfigurationReply SystemInfoConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  switch (item) {
    case 0:
      return ConfigurationReply::Value(version_banner_ ? version_banner_() : "");
    case 1: {
      const CivilTime t = start_time_ ? start_time_() : CivilTime{};
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%02d/%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year,
                    t.hour, t.minute, t.second);
      return ConfigurationReply::Value(buffer);
    }
    case 2: {
      std::uint32_t count = 0;
      for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= 0x8FE; ++page) {
        if (carousel_.SubpageCount(page) != 0) ++count;
      }
      return ConfigurationReply::Value(std::to_string(count));
    }
    default:
      return ConfigurationReply::UnknownItem();
  }
}

}  // namespace pagora
