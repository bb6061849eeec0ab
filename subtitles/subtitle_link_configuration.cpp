#include "subtitles/subtitle_link_configuration.h"

#include <cstdio>
#include <optional>

#include "base/configuration_values.h"
#include "base/text.h"
#include "platform/clock.h"
#include "subtitles/configuration_subtitles.h"

namespace pagora {

ConfigurationReply SubtitleLinkConfiguration::Get(std::uint32_t item, ConfigurationPath path) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  const ConfigurationSubtitles* s = subtitles_;
  const std::string_view name = path[path.size() - 2];
  std::optional<SubtitleLinkStatus> link;
  for (std::size_t i = 0; s != nullptr && i < s->SubtitleLinkCount() && !link; ++i) {
    SubtitleLinkStatus candidate = s->SubtitleLink(i);
    if (EqualsIgnoringCase(candidate.name, name)) link = std::move(candidate);
  }
  if (!link) return ConfigurationReply::Refused("Unknown link");
  switch (item) {
    case 0:
      return ConfigurationReply::Value(link->where);
    case 1: {
      std::string pages;
      for (const std::uint32_t page : link->pages) {
        if (!pages.empty()) pages += ',';
        pages += config_value::HexText(page);
      }
      return ConfigurationReply::Value(std::move(pages));
    }
    case 2:
      return ConfigurationReply::Value(link->language);
    case 3:
      return ConfigurationReply::Value(std::to_string(link->workstations));
    case 4:
      return ConfigurationReply::Value(config_value::YesNo(link->on_air));
    case 5:
      return ConfigurationReply::Value(std::to_string(link->shown));
    case 6: {
      if (!link->last_display) return ConfigurationReply::Value({});
      // Local time of the tick: now, less the time since.
      const Clock& clock = Clock::Now();
      const std::int64_t at = clock.UtcEpochMs() + std::int64_t{clock.UtcOffsetMinutes()} * 60000 -
                              TickDiff(clock.TickCount(), *link->last_display);
      const CivilTime t = CivilFromEpochMs(at);
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%02d/%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year,
                    t.hour, t.minute, t.second);
      return ConfigurationReply::Value(buffer);
    }
    case 7:
      return ConfigurationReply::Value(std::to_string(link->naks));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

std::string SubtitleLinkConfiguration::InstanceName(std::size_t position) {
  const ConfigurationSubtitles* s = subtitles_;
  return s != nullptr && position < s->SubtitleLinkCount() ? s->SubtitleLink(position).name : "";
}

}  // namespace pagora
