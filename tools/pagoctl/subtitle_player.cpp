#include "tools/pagoctl/subtitle_player.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// Control bytes as they go on the line (odd parity).
constexpr std::uint8_t kSetPage = 0x0E;
constexpr std::uint8_t kSetBuffer = 0x8F;
constexpr std::uint8_t kDisplay = 0x10;
constexpr std::uint8_t kClear = 0x98;

// Spacing attributes of a subtitle row.
constexpr char kDoubleHeight = 0x0D;
constexpr char kStartBox = 0x0B;
constexpr char kEndBox = 0x0A;

NewforBytes PageMessage(unsigned magazine, unsigned tens, unsigned units) {
  return {kSetPage, Hamming84Nibble(0), Hamming84Nibble(magazine), Hamming84Nibble(tens),
          Hamming84Nibble(units)};
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += (text.empty() ? "" : " / ") + row;
  return text;
}

}  // namespace

NewforBytes NewforSetPageMessage(std::uint32_t page) {
  return PageMessage((page >> 8) & 15, (page >> 4) & 15, page & 15);
}

NewforBytes NewforSetLanguageMessage(std::uint8_t country) {
  return PageMessage(0, 0, country & 7u);
}

NewforBytes NewforEndSubtitlingMessage() {
  return PageMessage(9, 9, 9);
}

NewforBytes NewforSetBufferMessage(std::span<const NewforBufferRow> rows, bool clear_before) {
  NewforBytes message = {kSetBuffer, Hamming84Nibble((clear_before ? 8u : 0u) |
                                                     static_cast<unsigned>(rows.size() & 7))};
  for (const NewforBufferRow& row : rows) {
    message.push_back(Hamming84Nibble(static_cast<unsigned>(row.row) >> 4));
    message.push_back(Hamming84Nibble(static_cast<unsigned>(row.row) & 15));
    message.insert(message.end(), row.data.begin(), row.data.end());
  }
  return message;
}

NewforBytes NewforDisplayMessage() {
  return {kDisplay};
}

NewforBytes NewforClearMessage() {
  return {kClear};
}

std::vector<NewforBufferRow> SubtitleRows(const std::vector<std::string>& text_rows) {
  std::vector<NewforBufferRow> rows;
  int number = text_rows.size() == 1 ? 22 : 20;
  for (const std::string& text : text_rows) {
    std::string cells = std::string{kDoubleHeight, kStartBox, kStartBox} + text + kEndBox + kEndBox;
    cells.resize(std::min<std::size_t>(cells.size(), 40));  // a full row ends the box itself
    cells.insert(0, (40 - cells.size()) / 2, ' ');
    cells.resize(40, ' ');
    NewforBufferRow row;
    row.row = number;
    for (std::size_t i = 0; i < 40; ++i) {
      row.data[i] = OddParity(static_cast<std::uint8_t>(cells[i] & 0x7F));
    }
    rows.push_back(row);
    number += 2;  // double height covers the row below
  }
  return rows;
}

SubtitlePlayer::SubtitlePlayer(Exchange exchange, SleepFor sleep, std::ostream& err,
                               std::function<bool()> stop_requested)
    : exchange_(std::move(exchange)), sleep_(std::move(sleep)), err_(err),
      stop_requested_(std::move(stop_requested)) {}

bool SubtitlePlayer::Send(const NewforBytes& message, const std::string& what) {
  last_sent_ = Clock::Now().TickCount();
  const std::optional<std::uint8_t> answer = exchange_(message);
  if (!answer) {
    err_ << "pagoctl: " << what << ": no answer from the subtitle link\n";
    lost_ = true;
    return false;
  }
  if (*answer != kAck) {
    ++naks_;
    err_ << "pagoctl: " << what << ": refused by the inserter ("
         << (*answer == kNak ? std::string("NAK") : "answer " + std::to_string(*answer)) << ")\n";
  }
  return true;
}

bool SubtitlePlayer::WaitUntil(std::uint32_t tick) {
  for (;;) {
    const std::uint32_t now = Clock::Now().TickCount();
    const auto remaining = static_cast<std::int32_t>(tick - now);
    if (remaining <= 0) return true;
    if (Stopped()) return false;
    if (TickDiff(now, last_sent_) >= settings_->keepalive_ms &&
        !Send(NewforSetPageMessage(settings_->page), "keep-alive")) {
      return false;
    }
    sleep_(static_cast<std::uint32_t>(std::min<std::int32_t>(remaining, 50)));
  }
}

SubtitlePlayResult SubtitlePlayer::Play(const std::vector<SubtitleCue>& cues,
                                        const SubtitlePlaySettings& settings) {
  settings_ = &settings;
  shown_ = 0;
  naks_ = 0;
  lost_ = false;
  const std::uint32_t origin = Clock::Now().TickCount();
  // The tick at which a point of the file is due.
  const auto due = [&](std::uint32_t file_ms) {
    return origin + (std::max(file_ms, settings.start_at_ms) - settings.start_at_ms);
  };
  const auto result = [&] {
    if (lost_) return SubtitlePlayResult::kNoAnswer;
    if (Stopped()) return SubtitlePlayResult::kStopped;
    return naks_ > 0 ? SubtitlePlayResult::kRefused : SubtitlePlayResult::kDone;
  };
  // Stopped or lost: what is on air comes off and the page goes back, if the link is
  // still there.
  const auto finish = [&](bool showing) {
    if (!lost_ && showing) (void)Send(NewforClearMessage(), "clear");
    if (!lost_) (void)Send(NewforEndSubtitlingMessage(), "end of subtitling");
    return result();
  };

  if (!Send(NewforSetPageMessage(settings.page), "set page")) return result();
  if (settings.country && !Send(NewforSetLanguageMessage(*settings.country), "set language")) {
    return result();
  }
  std::vector<const SubtitleCue*> playing;
  for (const SubtitleCue& cue : cues) {
    if (cue.end_ms > settings.start_at_ms) playing.push_back(&cue);
  }
  const std::string count = std::to_string(playing.size());
  bool showing = false;
  for (std::size_t i = 0; i < playing.size(); ++i) {
    const SubtitleCue& cue = *playing[i];
    const std::string where = "line " + std::to_string(cue.line_number);
    std::vector<std::string> replaced;
    std::vector<std::string> coded;
    for (const std::string& line : cue.lines) coded.push_back(ToEnglishTeletext(line, replaced));
    if (!replaced.empty()) {
      std::string list;
      for (const std::string& c : replaced) list += " " + c;
      err_ << "pagoctl: " << where << ": not in the English teletext characters, replaced:" << list
           << "\n";
    }
    const WrappedText wrapped = WrapSubtitleText(coded);
    if (wrapped.cut) {
      err_ << "pagoctl: " << where << ": more than two rows of 37 characters, cut after \""
           << wrapped.rows.back() << "\"\n";
    }
    const std::vector<NewforBufferRow> rows = SubtitleRows(wrapped.rows);
    const std::string what = "cue at " + where + " (" + CueTimeText(cue.start_ms) + ")";
    if (!Send(NewforSetBufferMessage(rows, false), what + ", set buffer")) return result();
    if (!WaitUntil(due(cue.start_ms))) return finish(showing);
    const std::size_t naks_before = naks_;
    if (!Send(NewforDisplayMessage(), what + ", display")) return result();
    if (naks_ == naks_before) ++shown_;
    showing = true;
    if (!settings.quiet) {
      err_ << "[" << i + 1 << "/" << count << "] " << CueTimeText(cue.start_ms) << " "
           << Joined(wrapped.rows) << "\n"
           << std::flush;
    }
    const std::uint32_t next = i + 1 < playing.size() ? playing[i + 1]->start_ms
                                                      : std::numeric_limits<std::uint32_t>::max();
    if (next > cue.end_ms) {
      if (!WaitUntil(due(cue.end_ms))) return finish(showing);
      if (!Send(NewforClearMessage(), what + ", clear")) return result();
      showing = false;
    }
  }
  (void)Send(NewforEndSubtitlingMessage(), "end of subtitling");
  return result();
}

}  // namespace pagora
