// Subtitle files for pagoctl subtitles: SubRip (.srt) and WebVTT (.vtt) cut into cues
// with their times and plain text lines (tags such as <i> and {\an8}, and the few
// character entities of WebVTT, resolved), and the text of a cue made into teletext rows:
// characters mapped to the English national option set, words wrapped to the width a
// boxed double-height row leaves, at most two rows. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

struct SubtitleCue {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  std::vector<std::string> lines;  // UTF-8, tags removed, never empty
  std::size_t line_number = 0;     // where its times stand in the file (for messages)
};

struct SubtitleFileContent {
  std::vector<SubtitleCue> cues;       // by start time
  std::vector<std::string> warnings;   // blocks skipped, and why
};

// Reads the text of a .srt or .vtt file (a UTF-8 byte order mark, CRLF or LF line ends).
// A file that starts with "WEBVTT" is read as WebVTT, anything else as SubRip. Blocks
// that are not cues (WebVTT's NOTE, STYLE and REGION, and the header) are passed over;
// a block with unreadable times, or an end not after its start, is skipped with a
// warning.
SubtitleFileContent ParseSubtitleFile(std::string_view text);

// "01:02:03,456" or "01:02:03.456", the hours optional ("02:03.456"); false otherwise.
bool ParseCueTime(std::string_view text, std::uint32_t& ms);
// "00:01:02,345", as SubRip writes times.
std::string CueTimeText(std::uint32_t ms);

// The characters of a teletext row in the English national option set (7-bit codes, as
// they go on air without parity). Characters the set lacks become the nearest it has
// (an accented letter its base letter, "[" "(") or "?"; each such character is listed
// once in `replaced`.
std::string ToEnglishTeletext(std::string_view utf8, std::vector<std::string>& replaced);

struct WrappedText {
  std::vector<std::string> rows;
  bool cut = false;  // the text needed more than the rows allowed
};
// Wraps lines of text to `width` characters at blanks. The cue's own line breaks are
// kept when its lines fit in `max_rows`; otherwise the words are wrapped anew, and what
// still does not fit is cut. A word longer than `width` is broken.
WrappedText WrapSubtitleText(const std::vector<std::string>& lines, std::size_t width = 37,
                             std::size_t max_rows = 2);

}  // namespace pagora
