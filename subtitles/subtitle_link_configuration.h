// The configuration group "Subtitles": one read-only instance per Newfor link of the
// live subtitle service, named as in "Communication", with its address, pages,
// language, workstations, whether it is on air and its counts. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/configuration_group.h"

namespace pagora {

class ConfigurationSubtitles;

class SubtitleLinkConfiguration final : public ConfigurationInstances {
 public:
  // null: no subtitle service, no links.
  explicit SubtitleLinkConfiguration(const ConfigurationSubtitles* subtitles = nullptr)
      : subtitles_(subtitles) {}
  void SetSubtitles(const ConfigurationSubtitles* subtitles) { subtitles_ = subtitles; }

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  std::string InstanceName(std::size_t position) override;

 private:
  const ConfigurationSubtitles* subtitles_;
};

}  // namespace pagora
