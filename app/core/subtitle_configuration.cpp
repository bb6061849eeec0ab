#include "app/core/subtitle_configuration.h"

#include <algorithm>

#include "subtitles/subtitle_service.h"

namespace pagora {

std::size_t SubtitleConfiguration::SubtitleLinkCount() const {
  return service_.links().size();
}

SubtitleLinkStatus SubtitleConfiguration::SubtitleLink(std::size_t index) const {
  const NewforLink& link = *service_.links()[index];
  const SubtitleService::LinkSettings& settings = service_.link_settings()[index];
  SubtitleLinkStatus status;
  status.name = link.name();
  status.where = link.Where();
  for (const std::uint32_t page : settings.pages) {
    if (page != 0 && std::find(status.pages.begin(), status.pages.end(), page) == status.pages.end()) {
      status.pages.push_back(page);
    }
  }
  for (const SubtitleDesk::PageState& page : service_.desk().State()) {
    if (!link.NamesSession(page.owner_name)) continue;
    status.on_air = status.on_air || page.showing;
    if (std::find(status.pages.begin(), status.pages.end(), page.page) == status.pages.end()) {
      status.pages.push_back(page.page);
    }
  }
  status.language = settings.language;
  status.workstations = link.Sessions().size();
  status.shown = link.Displays();
  status.last_display = link.LastDisplay();
  status.naks = link.Naks();
  return status;
}

}  // namespace pagora
