// The on-air side of live subtitles, shared by every Newfor session: which session owns
// which subtitle page, the subtitle each page shows, its repetition, and the hand-over
// to the air (SubtitleOutput). A page belongs to one session at a time, from its first
// Display until that session ends subtitling, or goes silent for the clear time (a
// workstation that went away: its subtitle is taken off and the page freed).
//
// Main thread only; time from the tick count given to each call.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "subtitles/newfor_decoder.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

// Where subtitle pages go on air.
class SubtitleOutput {
 public:
  virtual ~SubtitleOutput() = default;
  // Sends the page ahead of the carousel as soon as it can; false when it cannot take it
  // now (the desk tries again next time slice).
  virtual bool Put(const TTXTransmitPage& page) = 0;
  // Subtitling begins (true) or ends on the page: the carousel's own page of that number
  // is held back meanwhile.
  virtual void SetActive(std::uint32_t page, bool active) = 0;
};

class SubtitleDesk {
 public:
  static constexpr std::uint32_t kDefaultRepeatMs = 2000;
  static constexpr std::uint32_t kDefaultClearAfterMs = 20000;

  // What a page shows, for the configuration tree and the monitor.
  struct PageState {
    std::uint32_t page = 0;
    std::uint64_t owner = 0;
    std::string owner_name;
    bool showing = false;               // a subtitle is on display
    std::vector<std::string> rows;      // its rows as text (parity and control codes removed)
    std::uint32_t last_display = 0;     // tick of the last Display
    std::uint8_t national_option = 0;   // of the page's header
  };

  explicit SubtitleDesk(SubtitleOutput& output, std::uint32_t repeat_ms = kDefaultRepeatMs,
                        std::uint32_t clear_after_ms = kDefaultClearAfterMs);

  // How often a shown subtitle is sent again, and how long a silent session keeps its
  // pages.
  void SetTiming(std::uint32_t repeat_ms, std::uint32_t clear_after_ms) {
    repeat_ms_ = repeat_ms;
    clear_after_ms_ = clear_after_ms;
  }

  // A new session's id; `name` names it in the state (e.g. "Subtitles 127.0.0.1/4711").
  std::uint64_t Join(std::string name);
  // Traffic from the session: it is alive.
  void Heard(std::uint64_t owner, std::uint32_t now);
  // Puts the rows on air as the subtitle of `page`; false when another session owns the
  // page. The first Display makes the session the page's owner.
  bool Display(std::uint64_t owner, std::uint32_t page, std::uint8_t national_option,
               std::span<const NewforRow> rows, std::uint32_t now);
  // Takes the subtitle off `page` (an empty page with C4); false when another session
  // owns it.
  bool Clear(std::uint64_t owner, std::uint32_t page, std::uint8_t national_option,
             std::uint32_t now);
  // The session ended subtitling: its pages are cleared and freed.
  void EndSubtitling(std::uint64_t owner, std::uint32_t now);
  // The session's connection is gone: its pages stay until the clear time has passed
  // since its last traffic, then they are cleared and freed.
  void Leave(std::uint64_t owner);

  // Repeats the subtitles on display, retries pages the output did not take, clears the
  // pages of silent sessions.
  void TimeSlice(std::uint32_t now);

  std::vector<PageState> State() const;
  // Counts every page that became owned or was freed: what State() lists changed.
  std::uint64_t PagesChanged() const { return pages_changed_; }
  std::uint64_t SubtitlesShown() const { return shown_; }
  std::uint32_t repeat_ms() const { return repeat_ms_; }

 private:
  struct Session {
    std::string name;
    std::uint32_t last_heard = 0;
    bool gone = false;
  };
  struct Page {
    std::uint64_t owner = 0;
    std::uint8_t national_option = 0;
    std::vector<NewforRow> rows;  // empty: nothing on display
    std::uint32_t last_sent = 0;
    std::uint32_t last_display = 0;
    bool unsent = false;  // the output did not take the latest page yet
    bool erase = true;    // the next send replaces what was shown
  };

  bool Owns(std::uint64_t owner, std::uint32_t page);
  void Send(std::uint32_t number, Page& page, std::uint32_t now);
  void Free(std::uint64_t owner, std::uint32_t now);

  SubtitleOutput& output_;
  std::uint32_t repeat_ms_;
  std::uint32_t clear_after_ms_;
  std::uint64_t next_owner_ = 1;
  std::map<std::uint64_t, Session> sessions_;
  std::map<std::uint32_t, Page> pages_;
  std::uint64_t shown_ = 0;
  std::uint64_t pages_changed_ = 0;
};

}  // namespace pagora
