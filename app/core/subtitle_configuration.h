// The configuration group "Subtitles" over the live subtitle service: each Newfor link
// with its pages, language, workstations and counts, and whether a subtitle of it is on
// display (from the subtitle desk's pages, whose owners the link names). Main thread.
#pragma once

#include "subtitles/configuration_subtitles.h"

namespace pagora {

class SubtitleService;

class SubtitleConfiguration final : public ConfigurationSubtitles {
 public:
  explicit SubtitleConfiguration(const SubtitleService& service) : service_(service) {}

  std::size_t SubtitleLinkCount() const override;
  SubtitleLinkStatus SubtitleLink(std::size_t index) const override;

 private:
  const SubtitleService& service_;
};

}  // namespace pagora
