// pagoctl subtitles as a workstation: the Newfor messages it sends (fixed bytes of the
// protocol, and read back by the inserter's own decoder), the rows of a subtitle, and
// when each message goes, on a manual clock.
#include "tools/pagoctl/subtitle_player.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "subtitles/newfor_decoder.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

using Events = std::vector<std::string>;

TEST(SubtitlePlayerTest, MessagesAreTheProtocolsBytes) {
  struct Case {
    const char* name;
    NewforBytes message;
    NewforBytes bytes;
  };
  const Case cases[] = {
      {"set page 888", NewforSetPageMessage(0x888), {0x0E, 0x15, 0xD0, 0xD0, 0xD0}},
      {"set page 123", NewforSetPageMessage(0x123), {0x0E, 0x15, 0x02, 0x49, 0x5E}},
      {"language French (4)", NewforSetLanguageMessage(4), {0x0E, 0x15, 0x15, 0x15, 0x64}},
      {"end of subtitling", NewforEndSubtitlingMessage(), {0x0E, 0x15, 0xC7, 0xC7, 0xC7}},
      {"display", NewforDisplayMessage(), {0x10}},
      {"clear", NewforClearMessage(), {0x98}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.bytes) << c.name;

  const std::vector<NewforBufferRow> rows = SubtitleRows({"Hi"});
  const NewforBytes buffer = NewforSetBufferMessage(rows, true);
  ASSERT_EQ(buffer.size(), 2u + 2 + 40);
  EXPECT_EQ(buffer[0], 0x8F);
  EXPECT_EQ(buffer[1], 0xC7);  // H(8 + 1): clear bit and one row
  EXPECT_EQ(buffer[2], 0x02);  // row 22 = 0x16: H(1), H(6)
  EXPECT_EQ(buffer[3], 0x38);
}

TEST(SubtitlePlayerTest, TheInsertersDecoderReadsWhatIsSent) {
  const std::vector<NewforBufferRow> rows = SubtitleRows({"First row", "second"});
  const NewforBytes messages[] = {NewforSetPageMessage(0x801), NewforSetLanguageMessage(2),
                                  NewforSetBufferMessage(rows, false), NewforDisplayMessage(),
                                  NewforEndSubtitlingMessage()};
  NewforDecoder decoder;
  std::vector<NewforResult> results;
  for (const NewforBytes& m : messages) decoder.Feed(m, 0, results);
  ASSERT_EQ(results.size(), 5u);
  for (const NewforResult& r : results) EXPECT_TRUE(r.accepted) << int(r.control);
  using Kind = NewforMessage::Kind;
  EXPECT_EQ(results[0].message.kind, Kind::kSetPage);
  EXPECT_EQ(results[0].message.page, 0x801u);
  EXPECT_EQ(results[1].message.kind, Kind::kSetLanguage);
  EXPECT_EQ(results[1].message.language, 2);
  ASSERT_EQ(results[2].message.kind, Kind::kSetBuffer);
  ASSERT_EQ(results[2].message.row_count, 2);
  EXPECT_FALSE(results[2].message.clear_before);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[2].message.rows[i].row, rows[i].row);
    EXPECT_EQ(results[2].message.rows[i].data, rows[i].data);
  }
  EXPECT_EQ(results[3].message.kind, Kind::kDisplay);
  EXPECT_EQ(results[4].message.kind, Kind::kEndSubtitling);
}

// The row's characters without parity.
std::string Cells(const NewforBufferRow& row) {
  std::string cells;
  for (std::uint8_t b : row.data) {
    EXPECT_TRUE(HasOddParity(b));
    cells += static_cast<char>(StripParity(b));
  }
  return cells;
}

TEST(SubtitlePlayerTest, RowsAreCentredDoubleHeightAndBoxed) {
  const std::vector<NewforBufferRow> one = SubtitleRows({"Hello"});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].row, 22);
  // 5 characters and 5 codes in 40 cells: 15 blanks on the left.
  EXPECT_EQ(Cells(one[0]), std::string(15, ' ') + "\x0d\x0b\x0bHello\x0a\x0a" + std::string(15, ' '));

  const std::vector<NewforBufferRow> two = SubtitleRows({"A", "B"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].row, 20);
  EXPECT_EQ(two[1].row, 22);

  // A full row has no room for the end box: the row's end ends the box.
  const std::string full(37, 'x');
  EXPECT_EQ(Cells(SubtitleRows({full})[0]), "\x0d\x0b\x0b" + full);
  EXPECT_EQ(Cells(SubtitleRows({full.substr(1)})[0]), "\x0d\x0b\x0b" + full.substr(1) + "\x0a");
}

SubtitleCue Cue(std::uint32_t start, std::uint32_t end, std::string text) {
  SubtitleCue cue;
  cue.start_ms = start;
  cue.end_ms = end;
  cue.lines = {std::move(text)};
  cue.line_number = start / 1000;
  return cue;
}

// Runs the player on a manual clock that the sleep moves; each message is recorded as
// "tick what" after the inserter's decoder read it.
class PlayerRig {
 public:
  PlayerRig() : scoped_(clock_) {}

  SubtitlePlayResult Play(const std::vector<SubtitleCue>& cues, SubtitlePlaySettings settings) {
    settings.quiet = true;
    SubtitlePlayer player(
        [this](const NewforBytes& m) { return Answer(m); },
        [this](std::uint32_t ms) { clock_.Advance(ms); }, err_, [this] { return stop_; });
    const SubtitlePlayResult result = player.Play(cues, settings);
    shown_ = player.Shown();
    return result;
  }

  std::optional<std::uint8_t> Answer(const NewforBytes& message) {
    std::vector<NewforResult> results;
    decoder_.Feed(message, 0, results);
    EXPECT_EQ(results.size(), 1u);
    if (results.size() != 1) return std::nullopt;
    const NewforMessage& m = results[0].message;
    std::string what;
    switch (m.kind) {
      case NewforMessage::Kind::kSetPage: {
        char page[8];
        std::snprintf(page, sizeof page, "%03X", m.page);
        what = std::string("page ") + page;
        break;
      }
      case NewforMessage::Kind::kSetLanguage:
        what = "language " + std::to_string(m.language);
        break;
      case NewforMessage::Kind::kEndSubtitling:
        what = "end";
        break;
      case NewforMessage::Kind::kSetBuffer:
        what = "buffer";
        for (int i = 0; i < m.row_count; ++i) what += " " + std::to_string(m.rows[i].row);
        break;
      case NewforMessage::Kind::kDisplay:
        what = "display";
        break;
      case NewforMessage::Kind::kClear:
        what = "clear";
        break;
      case NewforMessage::Kind::kSetChannel:
        what = "channel";
        break;
    }
    events_.push_back(std::to_string(clock_.TickCount() - 10000) + " " + what);
    if (on_message_) return on_message_(what);
    return std::uint8_t{0x06};
  }

  ManualClock clock_{0, 10000};
  ScopedClock scoped_;
  NewforDecoder decoder_;
  Events events_;
  std::ostringstream err_;
  std::function<std::optional<std::uint8_t>(const std::string&)> on_message_;
  bool stop_ = false;
  std::size_t shown_ = 0;
};

TEST(SubtitlePlayerTest, CuesGoOutAtTheirTimes) {
  struct Case {
    const char* name;
    std::vector<SubtitleCue> cues;
    std::uint32_t start_at_ms;
    std::optional<std::uint8_t> country;
    Events events;
  };
  const Case cases[] = {
      {"a gap between two cues: each is cleared at its end",
       {Cue(1000, 3000, "One"), Cue(4000, 4500, "Two rows of text which do not fit in one row")},
       0,
       std::nullopt,
       {"0 page 888", "0 buffer 22", "1000 display", "3000 clear", "3000 buffer 20 22",
        "4000 display", "4500 clear", "4500 end"}},
      {"the next cue starts as one ends: its display replaces it, no clear between",
       {Cue(1000, 2000, "One"), Cue(2000, 3000, "Two")},
       0,
       std::nullopt,
       {"0 page 888", "0 buffer 22", "1000 display", "1000 buffer 22", "2000 display",
        "3000 clear", "3000 end"}},
      {"overlapping cues: the next one's start cuts the first short",
       {Cue(1000, 5000, "One"), Cue(2000, 3000, "Two")},
       0,
       std::nullopt,
       {"0 page 888", "0 buffer 22", "1000 display", "1000 buffer 22", "2000 display",
        "3000 clear", "3000 end"}},
      {"starting into the file: earlier cues are skipped, one under way shows at once",
       {Cue(1000, 3000, "Gone"), Cue(3500, 5000, "Under way"), Cue(6000, 7000, "Next")},
       4000,
       std::nullopt,
       {"0 page 888", "0 buffer 22", "0 display", "1000 clear", "1000 buffer 22",
        "2000 display", "3000 clear", "3000 end"}},
      {"the language follows the page",
       {Cue(0, 500, "Bonjour")},
       0,
       std::uint8_t{4},
       {"0 page 888", "0 language 4", "0 buffer 22", "0 display", "500 clear", "500 end"}},
      {"long silences are bridged by the page message every 5 s",
       {Cue(1000, 2000, "One"), Cue(13000, 14000, "Two")},
       0,
       std::nullopt,
       {"0 page 888", "0 buffer 22", "1000 display", "2000 clear", "2000 buffer 22",
        "7000 page 888", "12000 page 888", "13000 display", "14000 clear", "14000 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayerRig rig;
    SubtitlePlaySettings settings;
    settings.start_at_ms = c.start_at_ms;
    settings.country = c.country;
    EXPECT_EQ(rig.Play(c.cues, settings), SubtitlePlayResult::kDone);
    EXPECT_EQ(rig.events_, c.events);
    EXPECT_EQ(rig.err_.str(), "");
  }
}

TEST(SubtitlePlayerTest, ANakIsReportedAndThePlayGoesOn) {
  PlayerRig rig;
  int displays = 0;
  rig.on_message_ = [&](const std::string& what) -> std::optional<std::uint8_t> {
    if (what == "display" && ++displays == 1) return std::uint8_t{0x15};
    return std::uint8_t{0x06};
  };
  EXPECT_EQ(rig.Play({Cue(1000, 2000, "One"), Cue(3000, 4000, "Two")}, {}),
            SubtitlePlayResult::kRefused);
  EXPECT_EQ(rig.events_.back(), "4000 end");
  EXPECT_EQ(rig.shown_, 1u);
  EXPECT_NE(rig.err_.str().find("line 1 (00:00:01,000), display: refused by the inserter (NAK)"),
            std::string::npos)
      << rig.err_.str();
}

TEST(SubtitlePlayerTest, NoAnswerEndsThePlay) {
  PlayerRig rig;
  rig.on_message_ = [](const std::string& what) -> std::optional<std::uint8_t> {
    if (what == "display") return std::nullopt;
    return std::uint8_t{0x06};
  };
  EXPECT_EQ(rig.Play({Cue(1000, 2000, "One"), Cue(3000, 4000, "Two")}, {}),
            SubtitlePlayResult::kNoAnswer);
  EXPECT_EQ(rig.events_, (Events{"0 page 888", "0 buffer 22", "1000 display"}));
  EXPECT_NE(rig.err_.str().find("no answer"), std::string::npos);
}

TEST(SubtitlePlayerTest, StoppingTakesTheSubtitleOffAndEndsSubtitling) {
  PlayerRig rig;
  rig.on_message_ = [&](const std::string& what) -> std::optional<std::uint8_t> {
    if (what == "display") rig.stop_ = true;
    return std::uint8_t{0x06};
  };
  EXPECT_EQ(rig.Play({Cue(1000, 9000, "One"), Cue(10000, 11000, "Two")}, {}),
            SubtitlePlayResult::kStopped);
  EXPECT_EQ(rig.events_,
            (Events{"0 page 888", "0 buffer 22", "1000 display", "1000 clear", "1000 end"}));
}

TEST(SubtitlePlayerTest, ReplacedCharactersAndCutTextAreWarnedOf) {
  PlayerRig rig;
  SubtitleCue cue = Cue(1000, 2000, "Caf\xC3\xA9");
  cue.lines.push_back("and a second line that is long enough to need wrapping, and then some more words");
  cue.lines.push_back("third");
  EXPECT_EQ(rig.Play({cue}, {}), SubtitlePlayResult::kDone);
  const std::string err = rig.err_.str();
  EXPECT_NE(err.find("line 1: not in the English teletext characters, replaced: \xC3\xA9"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("line 1: more than two rows of 37 characters, cut"), std::string::npos) << err;
}

}  // namespace
}  // namespace pagora
