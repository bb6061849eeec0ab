#include "subtitles/subtitle_service.h"

#include <algorithm>
#include <charconv>

#include "base/ini_file.h"
#include "base/log_message.h"
#include "base/text.h"
#include "messages/message_ids.h"
#include "platform/clock.h"
#include "subtitles/subtitle_page.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_number.h"
#include "teletext/ttx_carrousel.h"

namespace pagora {
namespace {

void Invalid(const std::string& link, std::string_view key, std::string_view value,
             std::string_view used) {
  LogMessage(msg::kSubtitleSettingInvalid)
      .AddArgument(link)
      .AddArgument(key)
      .AddArgument(value)
      .AddArgument(used);
}

}  // namespace

bool InterruptSubtitleOutput::Put(const TTXTransmitPage& page) {
  if (!queue_.Reserve(1)) return false;
  if (!queue_.Begin()) {
    queue_.ReleaseReservation(1);
    return false;
  }
  if (!queue_.Push(page)) {
    queue_.Abort();
    queue_.ReleaseReservation(1);
    return false;
  }
  queue_.Commit();
  return true;
}

void InterruptSubtitleOutput::SetActive(std::uint32_t page, bool active) {
  std::erase(active_, page);
  if (active) active_.push_back(page);
  carrousel_.SetHeld(page, active);
}

SubtitleService::SubtitleService(InterruptQueue& queue, TTXCarrousel& carrousel)
    : output_(queue, carrousel), desk_(std::make_unique<SubtitleDesk>(output_)) {}

SubtitleService::~SubtitleService() = default;

bool SubtitleService::IsSubtitleProtocol(std::string_view protocol) {
  return UpperCase(protocol) == "NEWFOR";
}

void SubtitleService::StartLinks(IniFile& ini) {
  std::vector<std::string> names;
  IniFile::KeyCursor cursor(ini);
  for (bool more = cursor.First("Communication"); more; more = cursor.Next()) {
    if (IsSubtitleProtocol(cursor.Value())) names.emplace_back(cursor.Name());
  }
  std::uint32_t repeat_ms = SubtitleDesk::kDefaultRepeatMs;
  std::uint32_t clear_after_ms = SubtitleDesk::kDefaultClearAfterMs;
  for (const std::string& link : names) {
    NewforChannelDefaults defaults;
    std::string text;
    if (ini.Get(link, "Page", text)) {
      if (const std::uint32_t page = ParsePageNumber(text).value_or(0); page != 0) {
        defaults.pages[0] = page;
      } else {
        Invalid(link, "Page", text, UpperHex(kDefaultPage & 0xFFFu, 3));
      }
    }
    if (ini.Get(link, "Logical Channels", text)) {
      // Pages of channels 2 to 4, separated by commas or blanks.
      std::size_t channel = 1;
      std::size_t at = 0;
      while (at < text.size() && channel < defaults.pages.size()) {
        const std::size_t end = text.find_first_of(", ", at);
        const std::string word = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (word.empty()) continue;
        if (const std::uint32_t page = ParsePageNumber(word).value_or(0); page != 0) {
          defaults.pages[channel++] = page;
        } else {
          Invalid(link, "Logical Channels", word, "no page");
        }
      }
    }
    std::string language = "eng";
    if (ini.Get(link, "Language", text)) {
      if (const auto country = CountryOfLanguage(text)) {
        language = text;
        defaults.country = *country;
      } else {
        Invalid(link, "Language", text, "eng");
      }
    }
    for (const std::uint32_t page : defaults.pages) {
      if (page != 0) configured_.push_back(PageInUse{page, language});
    }
    int number = 0;
    if (ini.Get(link, "Repeat Interval", number) && number >= 100) {
      repeat_ms = static_cast<std::uint32_t>(number);
    }
    if (ini.Get(link, "Clear After", number) && number >= 1000) {
      clear_after_ms = static_cast<std::uint32_t>(number);
    }

    std::string error;
    std::unique_ptr<NewforLink> opened;
    std::string address;
    std::string port_text;
    if (!ini.Get(link, "Port", port_text)) {
      LogMessage(msg::kLinkPortMissing).AddArgument(link);
      continue;
    }
    if (ini.Get(link, "Address", address)) {
      const int port = ParseWholeNumber<int>(port_text).value_or(-1);
      if (port < 0 || port > 65535) {
        LogMessage(msg::kNetServerAddressMissing).AddArgument(link);
        continue;
      }
      opened = OpenNewforNetLink(link, address, static_cast<std::uint16_t>(port), defaults, *desk_,
                                 error);
    } else {
      std::int32_t baud_rate = kDefaultBaudRate;
      if (ini.Get(link, "BaudRate", number) && number > 0) baud_rate = number;
      opened = OpenNewforSerialLink(link, port_text, baud_rate, defaults, *desk_, error);
    }
    if (!opened) {
      LogMessage(msg::kSubtitleLinkFailed).AddArgument(link).AddArgument(port_text).AddArgument(error);
      continue;
    }
    LogMessage(msg::kSubtitleLinkOpened).AddArgument(link).AddArgument(opened->Where());
    links_.push_back(std::move(opened));
    link_settings_.push_back({defaults.pages, language});
  }
  // One desk for every link: the last link's timing settings hold for all.
  desk_->SetTiming(repeat_ms, clear_after_ms);
  told_changes_ = ~std::uint64_t{0};
  TellPagesInUse();
}

void SubtitleService::TimeSlice() {
  const std::uint32_t now = Clock::Now().TickCount();
  for (auto& link : links_) link->TimeSlice(now);
  desk_->TimeSlice(now);
  TellPagesInUse();
}

std::vector<SubtitleService::PageInUse> SubtitleService::PagesInUse() const {
  std::vector<PageInUse> pages = configured_;
  for (const SubtitleDesk::PageState& shown : desk_->State()) {
    const bool known = std::any_of(pages.begin(), pages.end(),
                                   [&](const PageInUse& p) { return p.page == shown.page; });
    if (!known) {
      const std::uint8_t country = NationalOptionOfCountry(shown.national_option);  // its own inverse
      pages.push_back(PageInUse{shown.page, std::string(LanguageOfCountry(country))});
    }
  }
  std::sort(pages.begin(), pages.end(), [](const PageInUse& a, const PageInUse& b) {
    return a.page < b.page;
  });
  pages.erase(std::unique(pages.begin(), pages.end(),
                          [](const PageInUse& a, const PageInUse& b) { return a.page == b.page; }),
              pages.end());
  return pages;
}

void SubtitleService::SetPagesInUseListener(
    std::function<void(const std::vector<PageInUse>&)> listener) {
  pages_listener_ = std::move(listener);
  told_changes_ = ~std::uint64_t{0};
  TellPagesInUse();
}

void SubtitleService::TellPagesInUse() {
  if (!pages_listener_ || desk_->PagesChanged() == told_changes_) return;
  told_changes_ = desk_->PagesChanged();
  std::vector<PageInUse> pages = PagesInUse();
  if (pages == told_ && !told_.empty()) return;
  told_ = std::move(pages);
  pages_listener_(told_);
}

}  // namespace pagora
