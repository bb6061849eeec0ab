#include "tools/pagoctl/subtitle_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/text.h"

namespace pagora {
namespace {

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The code point at `at`, advancing it. A byte that starts no valid UTF-8 sequence is
// read as Windows-1252 (Latin-1 with typographic marks in 0x80-0x9F), as files written
// by older subtitle editors are.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b = byte(at);
  int length = 0;
  char32_t c = 0;
  if (b < 0x80) {
    ++at;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    length = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3;
    c = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4;
    c = b & 0x07;
  }
  bool valid = length > 0 && at + static_cast<std::size_t>(length) <= text.size();
  for (int i = 1; valid && i < length; ++i) {
    const unsigned char next = byte(at + static_cast<std::size_t>(i));
    valid = (next & 0xC0) == 0x80;
    c = c << 6 | (next & 0x3F);
  }
  static constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
  if (valid && c >= kMinimum[static_cast<std::size_t>(length)] && c <= 0x10FFFF) {
    at += static_cast<std::size_t>(length);
    return c;
  }
  ++at;
  static constexpr std::array<char32_t, 32> kWindows1252 = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return b < 0xA0 ? kWindows1252[b - 0x80] : b;
}

// Tags ("<i>", "</font>", "<c.yellow>", "<00:01.000>") and SubRip's "{\an8}" go; the
// entities WebVTT writes become their characters.
std::string CleanCueLine(std::string_view line) {
  std::string untagged;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const char close = c == '<' ? '>' : (c == '{' && i + 1 < line.size() && line[i + 1] == '\\') ? '}' : 0;
    if (close != 0) {
      const std::size_t end = line.find(close, i + 1);
      if (end != std::string_view::npos) {
        i = end;
        continue;
      }
    }
    untagged += c;
  }
  struct Entity {
    std::string_view name;
    std::string_view text;
  };
  static constexpr std::array<Entity, 8> kEntities = {{{"amp", "&"},
                                                        {"lt", "<"},
                                                        {"gt", ">"},
                                                        {"quot", "\""},
                                                        {"apos", "'"},
                                                        {"nbsp", " "},
                                                        {"lrm", ""},
                                                        {"rlm", ""}}};
  std::string out;
  for (std::size_t i = 0; i < untagged.size(); ++i) {
    const std::size_t semicolon = untagged[i] == '&' ? untagged.find(';', i + 1) : std::string::npos;
    if (semicolon != std::string::npos && semicolon - i <= 10) {
      const std::string_view name = std::string_view(untagged).substr(i + 1, semicolon - i - 1);
      bool done = false;
      for (const Entity& e : kEntities) {
        if (name == e.name) {
          out += e.text;
          done = true;
        }
      }
      if (!done && name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        const std::optional<std::uint32_t> code =
            ParseWholeNumber<std::uint32_t>(digits, hex ? 16 : 10);
        if (code && *code > 0 && *code <= 0x10FFFF) {
          out += Utf8(*code);
          done = true;
        }
      }
      if (done) {
        i = semicolon;
        continue;
      }
    }
    out += untagged[i];
  }
  // Runs of blanks become one.
  std::string collapsed;
  for (char c : Trim(out)) {
    const char blank = (c == '\t') ? ' ' : c;
    if (blank == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += blank;
  }
  return collapsed;
}

struct Line {
  std::string_view text;
  std::size_t number = 0;
};

// Whole-word breaks of `words` into rows of at most `width` characters.
std::vector<std::string> Wrap(const std::vector<std::string>& words, std::size_t width) {
  std::vector<std::string> rows;
  std::string row;
  for (std::string word : words) {
    while (word.size() > width) {  // no blank to break at: break the word
      if (!row.empty()) rows.push_back(std::exchange(row, {}));
      rows.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (word.empty()) continue;
    if (!row.empty() && row.size() + 1 + word.size() > width) rows.push_back(std::exchange(row, {}));
    if (!row.empty()) row += ' ';
    row += word;
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

bool ParseCueTime(std::string_view text, std::uint32_t& ms) {
  std::array<std::uint32_t, 3> fields{};
  std::size_t count = 0;
  std::size_t at = 0;
  std::uint32_t fraction = 0;
  for (;;) {
    const std::size_t digits = std::min(text.find_first_not_of("0123456789", at), text.size()) - at;
    const std::optional<std::uint32_t> value =
        ParseWholeNumber<std::uint32_t>(text.substr(at, digits));
    if (!value || count == fields.size()) return false;
    // Minutes and seconds have two digits; hours (the first of three fields) any.
    if (count > 0 && digits != 2) return false;
    fields[count++] = *value;
    at += digits;
    if (at == text.size()) break;
    const char separator = text[at++];
    if (separator == ':') continue;
    if (separator != ',' && separator != '.') return false;
    const std::string_view rest = text.substr(at);
    if (rest.empty() || rest.size() > 3 ||
        rest.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
    fraction = ParseWholeNumber<std::uint32_t>(rest).value_or(0);
    for (std::size_t scale = rest.size(); scale < 3; ++scale) fraction *= 10;
    break;
  }
  if (count < 2) return false;
  const std::uint32_t hours = count == 3 ? fields[0] : 0;
  const std::uint32_t minutes = fields[count - 2];
  const std::uint32_t seconds = fields[count - 1];
  if (minutes > 59 || seconds > 59 || hours > 999) return false;
  ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
  return true;
}

std::string CueTimeText(std::uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u,%03u", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

SubtitleFileContent ParseSubtitleFile(std::string_view text) {
  SubtitleFileContent content;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  const bool webvtt = StartsWith(text, "WEBVTT") &&
                      (text.size() == 6 || std::string_view(" \t\r\n").find(text[6]) !=
                                               std::string_view::npos);

  std::vector<std::vector<Line>> blocks(1);
  std::size_t number = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (Trim(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back({line, number});
    }
    at = end + 1;
  }

  bool header = webvtt;
  for (const std::vector<Line>& block : blocks) {
    if (block.empty()) continue;
    if (header) {  // "WEBVTT" and what follows it up to the first blank line
      header = false;
      continue;
    }
    const std::string_view first = block[0].text;
    if (webvtt && (StartsWith(first, "NOTE") || StartsWith(first, "STYLE") ||
                   StartsWith(first, "REGION"))) {
      continue;
    }
    std::size_t timing = 0;
    if (first.find("-->") == std::string_view::npos) {
      // The cue's number (SubRip) or identifier (WebVTT) comes first.
      if (block.size() < 2 || block[1].text.find("-->") == std::string_view::npos) {
        content.warnings.push_back("line " + std::to_string(block[0].number) +
                                   ": no cue times, block skipped");
        continue;
      }
      timing = 1;
    }
    const Line& times = block[timing];
    const std::size_t arrow = times.text.find("-->");
    const std::string_view left = Trim(times.text.substr(0, arrow));
    std::string_view right = Trim(times.text.substr(arrow + 3));
    right = right.substr(0, right.find_first_of(" \t"));  // cue settings follow in WebVTT
    SubtitleCue cue;
    cue.line_number = times.number;
    if (!ParseCueTime(left, cue.start_ms) || !ParseCueTime(right, cue.end_ms)) {
      content.warnings.push_back("line " + std::to_string(times.number) +
                                 ": cue times not readable, cue skipped: " +
                                 std::string(Trim(times.text)));
      continue;
    }
    if (cue.end_ms <= cue.start_ms) {
      content.warnings.push_back("line " + std::to_string(times.number) +
                                 ": the cue ends before it starts, cue skipped");
      continue;
    }
    for (std::size_t i = timing + 1; i < block.size(); ++i) {
      std::string line = CleanCueLine(block[i].text);
      if (!line.empty()) cue.lines.push_back(std::move(line));
    }
    if (cue.lines.empty()) continue;  // nothing to show: a gap, as between cues
    content.cues.push_back(std::move(cue));
  }
  std::stable_sort(content.cues.begin(), content.cues.end(),
                   [](const SubtitleCue& a, const SubtitleCue& b) { return a.start_ms < b.start_ms; });
  return content;
}

std::string ToEnglishTeletext(std::string_view utf8, std::vector<std::string>& replaced) {
  // Latin-1 letters with marks, 0xC0 to 0xFF, as the letters the set has.
  static constexpr std::array<std::string_view, 64> kLatin1Letters = {
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
      "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
      "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};
  std::string out;
  auto replace = [&](char32_t c, std::string_view with) {
    out += with;
    const std::string original = Utf8(c);
    if (std::find(replaced.begin(), replaced.end(), original) == replaced.end()) {
      replaced.push_back(original);
    }
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = NextCodePoint(utf8, at);
    switch (c) {
      // Where the English set puts what ASCII has elsewhere, or lacks it.
      case U'#': out += '\x5F'; continue;
      case U'£': out += '\x23'; continue;
      case U'½': out += '\x5C'; continue;
      case U'¼': out += '\x7B'; continue;
      case U'¾': out += '\x7D'; continue;
      case U'÷': out += '\x7E'; continue;
      case U'←': out += '\x5B'; continue;
      case U'→': out += '\x5D'; continue;
      case U'↑': out += '\x5E'; continue;
      case U'‖': out += '\x7C'; continue;
      case U'–': case U'—': case U'―': out += '\x60'; continue;
      // Typography that reads the same in plain characters.
      case U'‘': case U'’': case U'‚': out += '\''; continue;
      case U'“': case U'”': case U'„': out += '"'; continue;
      case U'…': out += "..."; continue;
      case U'\t': case 0xA0: out += ' '; continue;
      case 0xAD: case 0x200B: case 0x200E: case 0x200F: case 0xFEFF: continue;
      // ASCII characters the English set has not: the nearest it has.
      case U'[': case U'{': replace(c, "("); continue;
      case U']': case U'}': replace(c, ")"); continue;
      case U'\\': replace(c, "/"); continue;
      case U'_': case U'~': replace(c, "-"); continue;
      case U'`': case U'´': replace(c, "'"); continue;
      case U'^': replace(c, "\x5E"); continue;
      case U'|': replace(c, "\x7C"); continue;
      case U'«': case U'»': replace(c, "\""); continue;
      case U'¡': replace(c, "!"); continue;
      case U'¿': replace(c, "?"); continue;
      case U'·': replace(c, "."); continue;
      case U'×': replace(c, "x"); continue;
      case U'©': replace(c, "(c)"); continue;
      case U'®': replace(c, "(R)"); continue;
      case U'€': replace(c, "EUR"); continue;
      default:
        break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0xC0 && c <= 0xFF) {
      replace(c, kLatin1Letters[c - 0xC0]);
    } else if (c < 0x20) {
      out += ' ';
    } else {
      replace(c, "?");
    }
  }
  return out;
}

WrappedText WrapSubtitleText(const std::vector<std::string>& lines, std::size_t width,
                             std::size_t max_rows) {
  WrappedText wrapped;
  std::vector<std::string> all_words;
  for (const std::string& line : lines) {
    const std::vector<std::string> words = Words(line);
    for (const std::string& row : Wrap(words, width)) wrapped.rows.push_back(row);
    all_words.insert(all_words.end(), words.begin(), words.end());
  }
  if (wrapped.rows.size() <= max_rows) return wrapped;
  wrapped.rows = Wrap(all_words, width);
  if (wrapped.rows.size() > max_rows) {
    wrapped.rows.resize(max_rows);
    wrapped.cut = true;
  }
  return wrapped;
}

}  // namespace pagora
