// What the configuration group "Subtitles" needs of the live subtitle service: its
// Newfor links in order, each with its pages, language and state. The core implements
// this interface over the subtitle service; the group (subtitle_link_configuration.h)
// holds a pointer that may be null (no service: no links). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pagora {

struct SubtitleLinkStatus {
  std::string name;                     // as in "Communication"
  std::string where;                    // "127.0.0.1:5570", "/dev/ttyS0 9600"
  std::vector<std::uint32_t> pages;     // its channels' pages, then others it holds now
  std::string language;                 // ISO 639-2
  std::size_t workstations = 0;         // connected now
  bool on_air = false;                  // a subtitle of the link is on display
  std::uint64_t shown = 0;              // subtitles put on air since the start
  std::optional<std::uint32_t> last_display;  // tick count (platform clock) of the newest
  std::uint64_t naks = 0;               // messages refused since the start
};

class ConfigurationSubtitles {
 public:
  virtual ~ConfigurationSubtitles() = default;

  virtual std::size_t SubtitleLinkCount() const = 0;
  // The link at a position (below SubtitleLinkCount()).
  virtual SubtitleLinkStatus SubtitleLink(std::size_t index) const = 0;
};

}  // namespace pagora
