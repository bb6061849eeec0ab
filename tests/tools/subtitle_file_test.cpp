// Subtitle files read into cues, and cue text made into teletext rows: times, blocks,
// tags and entities, the English character set, word wrapping.
#include "tools/pagoctl/subtitle_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pagora {
namespace {

using Lines = std::vector<std::string>;

TEST(SubtitleFileTest, CueTimesAreReadInBothFormsAndBadOnesRefused) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t ms;
  };
  // Fields are digits only: no sign, no blank, no hours beyond 32 bits.
  const Case cases[] = {
      {"00:00:01,000", true, 1000},        {"01:02:03,456", true, 3723456},
      {"01:02:03.456", true, 3723456},     {"02:03.456", true, 123456},  // WebVTT, no hours
      {"100:00:00,000", true, 360000000},  {"00:00:01,5", true, 1500},   // a short fraction
      {"00:00:07", true, 7000},            {"00:60:00,000", false, 0},
      {"00:00:60,000", false, 0},          {"00:0:01,000", false, 0},
      {"00:00:01,0000", false, 0},         {"00:00:01;000", false, 0},
      {"1,000", false, 0},                 {"", false, 0},
      {"00:00:01,", false, 0},             {"a0:00:01,000", false, 0},
      {"00:00:00:01,000", false, 0},       {"+00:00:01,000", false, 0},
      {"00:+0:01,000", false, 0},          {" 00:00:01,000", false, 0},
      {"4294967296:00:00,000", false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t ms = 0;
    EXPECT_EQ(ParseCueTime(c.text, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
  EXPECT_EQ(CueTimeText(3723456), "01:02:03,456");
}

struct ExpectedCue {
  std::uint32_t start_ms;
  std::uint32_t end_ms;
  Lines lines;
};

TEST(SubtitleFileTest, FilesAreCutIntoCues) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<ExpectedCue> cues;
    std::size_t warnings;
  };
  const Case cases[] = {
      {"SubRip with a byte order mark and CRLF line ends",
       "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n"
       "2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\nlines\r\n",
       {{1000, 2500, {"Hello"}}, {3000, 4000, {"Two", "lines"}}},
       0},
      {"SubRip tags, ASS overrides and blanks",
       "1\n00:00:01,000 --> 00:00:02,000\n<i>Slanted</i>  <b>bold</b>\n{\\an8}<font "
       "color=\"#ffff00\">Top</font>\n\n",
       {{1000, 2000, {"Slanted bold", "Top"}}},
       0},
      {"blank lines of blanks between blocks, no number line, no line end at the end",
       "00:00:01,000 --> 00:00:02,000\nA\n  \t \n\n\n00:00:03,000 --> 00:00:04,000\nB",
       {{1000, 2000, {"A"}}, {3000, 4000, {"B"}}},
       0},
      {"cues out of order are sorted",
       "2\n00:00:05,000 --> 00:00:06,000\nLater\n\n1\n00:00:01,000 --> 00:00:02,000\nEarlier\n",
       {{1000, 2000, {"Earlier"}}, {5000, 6000, {"Later"}}},
       0},
      {"unreadable times, an end before the start and a block without times are skipped",
       "1\n00:00:01,000 -> 00:00:02,000\nNo arrow\n\n2\n00:00:0x,000 --> 00:00:02,000\nBad\n\n"
       "3\n00:00:05,000 --> 00:00:04,000\nBackwards\n\n4\n00:00:07,000 --> 00:00:08,000\nGood\n",
       {{7000, 8000, {"Good"}}},
       3},
      {"a cue whose text is only tags shows nothing",
       "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n\n2\n00:00:03,000 --> 00:00:04,000\nText\n",
       {{3000, 4000, {"Text"}}},
       0},
      {"WebVTT: header, NOTE, STYLE, identifiers, cue settings, entities, voice tags",
       "WEBVTT - a title\nKind: captions\n\nNOTE a comment\nover lines\n\nSTYLE\n::cue { color: "
       "red }\n\nintro\n00:01.000 --> 00:02.000 align:start position:10%\n<v Anna>Fish &amp; "
       "chips &lt;3</v>\n\n00:00:03.000 --> 00:00:04.000\n<c.yellow>Tom</c> <00:00:03.500>said "
       "&quot;hi&quot;&nbsp;&#163;\n",
       {{1000, 2000, {"Fish & chips <3"}}, {3000, 4000, {"Tom said \"hi\" \xC2\xA3"}}},
       0},
      {"a literal < without > stays", "1\n00:00:01,000 --> 00:00:02,000\n1 < 2 & 3\n",
       {{1000, 2000, {"1 < 2 & 3"}}}, 0},
      {"character references in decimal and hexadecimal; others stay as written",
       "1\n00:00:01,000 --> 00:00:02,000\n&#65;&#x42;&#X43; &#+65; &#x; &#0; &#1114112;\n",
       {{1000, 2000, {"ABC &#+65; &#x; &#0; &#1114112;"}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubtitleFileContent content = ParseSubtitleFile(c.text);
    ASSERT_EQ(content.cues.size(), c.cues.size());
    for (std::size_t i = 0; i < c.cues.size(); ++i) {
      EXPECT_EQ(content.cues[i].start_ms, c.cues[i].start_ms) << i;
      EXPECT_EQ(content.cues[i].end_ms, c.cues[i].end_ms) << i;
      EXPECT_EQ(content.cues[i].lines, c.cues[i].lines) << i;
    }
    EXPECT_EQ(content.warnings.size(), c.warnings);
  }
}

TEST(SubtitleFileTest, AWarningNamesTheLineOfTheSkippedCue) {
  const SubtitleFileContent content =
      ParseSubtitleFile("1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:09,000 --> 00:00:03,000\nB\n");
  ASSERT_EQ(content.warnings.size(), 1u);
  EXPECT_NE(content.warnings[0].find("line 6"), std::string::npos) << content.warnings[0];
  EXPECT_EQ(content.cues.front().line_number, 2u);
}

TEST(SubtitleFileTest, CharactersBecomeTheEnglishTeletextSet) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
    Lines replaced;
  };
  const Case cases[] = {
      {"plain ASCII stays", "Hello, world! 1+1=2 @ $5 (ok)?", "Hello, world! 1+1=2 @ $5 (ok)?", {}},
      {"the English set's own characters",
       "\xC2\xA3" "5 #1 \xC2\xBD \xC2\xBC \xC2\xBE \xC3\xB7 \xE2\x86\x90\xE2\x86\x92\xE2\x86\x91",
       "\x23" "5 \x5F" "1 \x5C \x7B \x7D \x7E \x5B\x5D\x5E",
       {}},
      {"typography in plain characters",
       "\xE2\x80\x9CYes\xE2\x80\x9D \xE2\x80\x98no\xE2\x80\x99 \xE2\x80\x94 wait\xE2\x80\xA6",
       "\"Yes\" 'no' \x60 wait...",
       {}},
      {"accented letters lose their marks", "Caf\xC3\xA9 M\xC3\xBCller \xC3\x86sir \xC3\x9F",
       "Cafe Muller AEsir ss", {"\xC3\xA9", "\xC3\xBC", "\xC3\x86", "\xC3\x9F"}},
      {"brackets the set lacks", "[MUSIC] {x} a_b", "(MUSIC) (x) a-b", {"[", "]", "{", "}", "_"}},
      {"a character listed once however often", "\xC3\xA9\xC3\xA9\xC3\xA9", "eee", {"\xC3\xA9"}},
      {"Latin-1 bytes that are no UTF-8", "Caf\xE9 \xA3" "3", "Cafe \x23" "3", {"\xC3\xA9"}},
      {"Windows-1252 quotes and dash", "\x93Hi\x94 \x96 \x85", "\"Hi\" \x60 ...", {}},
      {"beyond Latin-1", "\xE2\x82\xAC" "5 \xE6\x97\xA5", "EUR5 ?",
       {"\xE2\x82\xAC", "\xE6\x97\xA5"}},
      {"a cut-off UTF-8 sequence is read as Windows-1252", "a\xE2\x82", "aa'", {"\xC3\xA2"}},
      {"invisible marks go, no-break space is a blank", "a\xC2\xAD" "b\xE2\x80\x8E\xC2\xA0" "c",
       "ab c", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines replaced;
    EXPECT_EQ(ToEnglishTeletext(c.in, replaced), c.out);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST(SubtitleFileTest, TextIsWrappedAtWordsIntoTwoRows) {
  const std::string k37(37, 'x');
  struct Case {
    const char* name;
    Lines in;
    Lines rows;
    bool cut;
  };
  const Case cases[] = {
      {"one short line", {"Hello"}, {"Hello"}, false},
      {"the cue's two lines are kept", {"Short", "lines"}, {"Short", "lines"}, false},
      {"exactly the width", {k37}, {k37}, false},
      {"a long line breaks at the last blank that fits",
       {"The quick brown fox jumps over the lazy dog and runs"},
       {"The quick brown fox jumps over the", "lazy dog and runs"},
       false},
      {"three short lines are wrapped anew into two rows",
       {"One", "two", "three"},
       {"One two three"},
       false},
      {"two lines of which one is too long are wrapped anew",
       {"Nobody expects", "the unexpected inquisition in the afternoon"},
       {"Nobody expects the unexpected", "inquisition in the afternoon"},
       false},
      {"more than two rows of text is cut",
       {"This sentence is far too long to fit into the two rows that a subtitle has on "
        "screen here"},
       {"This sentence is far too long to fit", "into the two rows that a subtitle has"},
       true},
      {"a word longer than a row is broken", {k37 + "yy zz"}, {k37, "yy zz"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrappedText wrapped = WrapSubtitleText(c.in);
    EXPECT_EQ(wrapped.rows, c.rows);
    EXPECT_EQ(wrapped.cut, c.cut);
    for (const std::string& row : wrapped.rows) EXPECT_LE(row.size(), 37u);
  }
}

}  // namespace
}  // namespace pagora
