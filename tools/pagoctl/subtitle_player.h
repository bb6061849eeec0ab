// pagoctl subtitles: plays the cues of a subtitle file out in time as a subtitling
// workstation does, over a Newfor link. Set page (and the language) first; for each cue
// its buffer (loaded ahead, it is not on air until Display), Display at the cue's start,
// and Clear at its end unless the next cue starts by then (its Display replaces it); at
// the end, end of subtitling, which gives the page back to the carousel. Every message
// waits for its ACK or NAK; a NAK is reported and the play goes on.
//
// The message coding is pure (bytes out); the player reads the time from Clock::Now()
// and waits through a sleep function, so tests drive it on a manual clock. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tools/pagoctl/subtitle_file.h"

namespace pagora {

using NewforBytes = std::vector<std::uint8_t>;

// One row of a buffer: its number and the 40 bytes as they go on air (odd parity).
struct NewforBufferRow {
  int row = 0;
  std::array<std::uint8_t, 40> data{};
};

// The messages a workstation sends.
NewforBytes NewforSetPageMessage(std::uint32_t page);          // 0x100..0x8FF
NewforBytes NewforSetLanguageMessage(std::uint8_t country);    // the country code 0..7
NewforBytes NewforEndSubtitlingMessage();                      // magazine 9, page 99
NewforBytes NewforSetBufferMessage(std::span<const NewforBufferRow> rows, bool clear_before);
NewforBytes NewforDisplayMessage();
NewforBytes NewforClearMessage();

// Rows of text (7-bit codes, at most 37 characters each) as broadcasters lay a subtitle
// out: centred, double height, boxed (start box twice before the text, end box after),
// on row 22 for one row, rows 20 and 22 for two.
std::vector<NewforBufferRow> SubtitleRows(const std::vector<std::string>& text_rows);

struct SubtitlePlaySettings {
  std::uint32_t page = 0x888;
  std::optional<std::uint8_t> country;  // sent as the language message when given
  std::uint32_t start_at_ms = 0;        // cues before this point of the file are skipped
  bool quiet = false;                   // no progress lines
  // Silence after which the page message is sent again, so that the inserter, which
  // takes a subtitle off a workstation gone silent, keeps it through long cues and gaps.
  std::uint32_t keepalive_ms = 5000;
};

enum class SubtitlePlayResult {
  kDone,       // every message answered with ACK
  kRefused,    // some message answered with NAK (each reported)
  kNoAnswer,   // the link ended or did not answer in time
  kStopped,    // the user asked to stop
};

class SubtitlePlayer {
 public:
  // Sends a message and gives its answer byte (ACK 0x06, NAK 0x15), or nothing when the
  // link ended or no answer came in time.
  using Exchange = std::function<std::optional<std::uint8_t>(const NewforBytes&)>;
  using SleepFor = std::function<void(std::uint32_t ms)>;

  SubtitlePlayer(Exchange exchange, SleepFor sleep, std::ostream& err,
                 std::function<bool()> stop_requested = {});

  SubtitlePlayResult Play(const std::vector<SubtitleCue>& cues,
                          const SubtitlePlaySettings& settings);

  std::size_t Shown() const { return shown_; }
  std::size_t Naks() const { return naks_; }

 private:
  // Sends and checks the answer; false when there was none (the play ends).
  bool Send(const NewforBytes& message, const std::string& what);
  // Waits until the tick count reaches `tick` (relative to now, may be past); false when
  // stopped or the keep-alive went unanswered.
  bool WaitUntil(std::uint32_t tick);
  bool Stopped() const { return stop_requested_ && stop_requested_(); }

  Exchange exchange_;
  SleepFor sleep_;
  std::ostream& err_;
  std::function<bool()> stop_requested_;
  const SubtitlePlaySettings* settings_ = nullptr;
  std::uint32_t last_sent_ = 0;
  std::size_t shown_ = 0;
  std::size_t naks_ = 0;
  bool lost_ = false;
};

}  // namespace pagora
