#include "subtitles/subtitle_desk.h"

#include <utility>

#include "platform/clock.h"
#include "subtitles/subtitle_page.h"
#include "teletext/hamming.h"

namespace pagora {

SubtitleDesk::SubtitleDesk(SubtitleOutput& output, std::uint32_t repeat_ms,
                           std::uint32_t clear_after_ms)
    : output_(output), repeat_ms_(repeat_ms), clear_after_ms_(clear_after_ms) {}

std::uint64_t SubtitleDesk::Join(std::string name) {
  const std::uint64_t id = next_owner_++;
  sessions_[id].name = std::move(name);
  return id;
}

void SubtitleDesk::Heard(std::uint64_t owner, std::uint32_t now) {
  auto it = sessions_.find(owner);
  if (it != sessions_.end()) it->second.last_heard = now;
}

bool SubtitleDesk::Owns(std::uint64_t owner, std::uint32_t page) {
  auto it = pages_.find(page);
  if (it == pages_.end()) {
    pages_[page].owner = owner;
    ++pages_changed_;
    output_.SetActive(page, true);
    return true;
  }
  return it->second.owner == owner;
}

void SubtitleDesk::Send(std::uint32_t number, Page& page, std::uint32_t now) {
  const TTXTransmitPage on_air =
      MakeSubtitlePage(number, page.national_option, page.rows, page.erase);
  page.unsent = !output_.Put(on_air);
  if (!page.unsent) {
    page.last_sent = now;
    page.erase = false;  // a repetition adds nothing to erase
  }
}

bool SubtitleDesk::Display(std::uint64_t owner, std::uint32_t number, std::uint8_t national_option,
                           std::span<const NewforRow> rows, std::uint32_t now) {
  if (!Owns(owner, number)) return false;
  Page& page = pages_[number];
  page.national_option = national_option;
  page.rows.assign(rows.begin(), rows.end());
  page.erase = true;
  page.last_display = now;
  ++shown_;
  Send(number, page, now);
  return true;
}

bool SubtitleDesk::Clear(std::uint64_t owner, std::uint32_t number, std::uint8_t national_option,
                         std::uint32_t now) {
  if (!Owns(owner, number)) return false;
  Page& page = pages_[number];
  page.national_option = national_option;
  page.rows.clear();
  page.erase = true;
  Send(number, page, now);
  return true;
}

void SubtitleDesk::Free(std::uint64_t owner, std::uint32_t now) {
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    // An empty page takes the subtitle off before the carousel's own page returns.
    Page& page = it->second;
    page.rows.clear();
    page.erase = true;
    Send(it->first, page, now);
    output_.SetActive(it->first, false);
    ++pages_changed_;
    it = pages_.erase(it);
  }
}

void SubtitleDesk::EndSubtitling(std::uint64_t owner, std::uint32_t now) {
  Free(owner, now);
}

void SubtitleDesk::Leave(std::uint64_t owner) {
  auto it = sessions_.find(owner);
  if (it != sessions_.end()) it->second.gone = true;
}

void SubtitleDesk::TimeSlice(std::uint32_t now) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const bool silent = TickDiff(now, it->second.last_heard) >= clear_after_ms_;
    if (silent) Free(it->first, now);
    if (silent && it->second.gone) {
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [number, page] : pages_) {
    if (page.unsent) {
      Send(number, page, now);
    } else if (!page.rows.empty() && TickDiff(now, page.last_sent) >= repeat_ms_) {
      Send(number, page, now);
    }
  }
}

std::vector<SubtitleDesk::PageState> SubtitleDesk::State() const {
  std::vector<PageState> out;
  for (const auto& [number, page] : pages_) {
    PageState s;
    s.page = number;
    s.owner = page.owner;
    if (auto it = sessions_.find(page.owner); it != sessions_.end()) s.owner_name = it->second.name;
    s.showing = !page.rows.empty();
    s.last_display = page.last_display;
    s.national_option = page.national_option;
    for (const NewforRow& row : page.rows) {
      std::string text;
      for (const std::uint8_t byte : row.data) {
        const std::uint8_t c = StripParity(byte);
        text += c >= 0x20 ? static_cast<char>(c) : ' ';
      }
      const std::size_t first = text.find_first_not_of(' ');
      const std::size_t last = text.find_last_not_of(' ');
      s.rows.push_back(first == std::string::npos ? "" : text.substr(first, last - first + 1));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace pagora
