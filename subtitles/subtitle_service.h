// Live subtitles in the running service: opens the Newfor links that "Communication"
// names with the protocol NEWFOR (each link's own section: Address and Port for TCP, or
// a Port that is a device path or COMn with BaudRate for a serial line; Page, Language,
// Logical Channels, Repeat Interval, Clear After), keeps the shared SubtitleDesk, and
// puts subtitle pages on air through the interrupt queue, ahead of the carousel's pages.
//
// Main thread only: StartLinks once at start-up, TimeSlice every main-loop pass.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "subtitles/newfor_link.h"
#include "subtitles/subtitle_desk.h"

namespace pagora {

class IniFile;
class InterruptQueue;
class TTXCarrousel;

// Subtitle pages into the interrupt queue: the transmission sends them before any
// carousel page of their magazine. While a page is subtitled the carousel's own page of
// that number is held back.
class InterruptSubtitleOutput final : public SubtitleOutput {
 public:
  InterruptSubtitleOutput(InterruptQueue& queue, TTXCarrousel& carrousel)
      : queue_(queue), carrousel_(carrousel) {}
  bool Put(const TTXTransmitPage& page) override;
  void SetActive(std::uint32_t page, bool active) override;
  const std::vector<std::uint32_t>& ActivePages() const { return active_; }

 private:
  InterruptQueue& queue_;
  TTXCarrousel& carrousel_;
  std::vector<std::uint32_t> active_;
};

class SubtitleService {
 public:
  static constexpr std::uint32_t kDefaultPage = 0x888;
  static constexpr std::int32_t kDefaultBaudRate = 9600;

  SubtitleService(InterruptQueue& queue, TTXCarrousel& carrousel);
  ~SubtitleService();

  // True when the protocol of a "Communication" entry is this service's.
  static bool IsSubtitleProtocol(std::string_view protocol);
  // Opens every NEWFOR link of the file; a link that cannot open is logged and left out.
  void StartLinks(IniFile& ini);
  void TimeSlice();

  // The settings a link was opened with (at the same position as in links()).
  struct LinkSettings {
    std::array<std::uint32_t, 4> pages{};  // of logical channels 1 to 4; 0: none
    std::string language;                  // ISO 639-2
  };

  const std::vector<std::unique_ptr<NewforLink>>& links() const { return links_; }
  const std::vector<LinkSettings>& link_settings() const { return link_settings_; }
  const SubtitleDesk& desk() const { return *desk_; }
  // A subtitle page in use: configured for a link's channel, or subtitled now.
  struct PageInUse {
    std::uint32_t page = 0;
    std::string language;  // ISO 639-2
    friend bool operator==(const PageInUse&, const PageInUse&) = default;
  };
  // The pages in use, in page order (the TS output lists them as subtitle pages).
  std::vector<PageInUse> PagesInUse() const;
  // Told the pages in use at start and whenever they change.
  void SetPagesInUseListener(std::function<void(const std::vector<PageInUse>&)> listener);

 private:
  InterruptSubtitleOutput output_;
  std::unique_ptr<SubtitleDesk> desk_;
  std::vector<std::unique_ptr<NewforLink>> links_;
  void TellPagesInUse();

  std::vector<LinkSettings> link_settings_;  // beside links_
  std::vector<PageInUse> configured_;
  std::vector<PageInUse> told_;
  std::uint64_t told_changes_ = ~std::uint64_t{0};  // the desk's count when last told
  std::function<void(const std::vector<PageInUse>&)> pages_listener_;
};

}  // namespace pagora
