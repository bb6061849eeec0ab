// pagoctl subtitles end to end: a subtitle file played through pagorad's Newfor link on
// the virtual card at real time. libzvbi finds a cue on air while it plays, and ffmpeg's
// teletext decoder, reading the transport stream afterwards, gives cue times that keep
// the file's spacing. The configuration items of the link, read with pagoctl get, follow
// what it did.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/captured_messages.h"
#include "messages/message_ids.h"
#include "program_run.h"
#include "tools/pagoctl/pagoctl_run.h"
#include "tools/pagoctl/subtitle_file.h"

namespace pagora {
namespace {

bool RunCommand(const std::string& command, std::string& output) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return ::pclose(pipe) == 0;
}

constexpr const char* kFile =
    "1\r\n00:00:00,500 --> 00:00:02,000\r\nFirst subtitle\r\n\r\n"
    "2\r\n00:00:02,500 --> 00:00:03,500\r\n<i>Second</i> one\r\nin two rows\r\n\r\n"
    "3\r\n00:00:03,500 --> 00:00:04,700\r\nCaf\xC3\xA9 at the end\r\n";

// pagoctl with its arguments; the exit code, what it printed in `out`.
int Pagoctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const std::string& password = {}) {
  PagoctlOptions options;
  const ParseOutcome parsed = ParsePagoctlArguments(args, options);
  EXPECT_TRUE(parsed.run) << parsed.text;
  if (!parsed.run) return parsed.exit_code;
  PagoctlContext context{out, err, {}, {}, {}};
  context.passwords.environment = [password](const char*) -> std::optional<std::string> {
    return password;
  };
  return RunPagoctl(options, context);
}

TEST(SubtitlesPlayOnAirTest, ASubtitleFileGoesOnAirInTime) {
  std::string version;
  const bool have_ffmpeg = RunCommand("ffmpeg -version 2>/dev/null", version);
  testing::CapturedMessages messages;
  testing::ProgramRun run("subtitles_play_e2e");
  run.WriteTransportStream();
  run.Start("[Communication]\nSubtitles=NEWFOR\nEditors=NET\n[Subtitles]\nAddress=127.0.0.1\n"
            "Port=0\nPage=888\n[Editors]\nAddress=127.0.0.1\nPort=0\n",
            /*real_time=*/true);
  const std::uint16_t editors = testing::ReportedPort(messages, msg::kNetServerStarted, 2);
  ASSERT_NE(editors, 0) << run.Console();
  // The link tells where it listens: "127.0.0.1:<the port the system chose>".
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kSubtitleLinkOpened) > 0; }, [] {}))
      << run.Console();
  const std::string where = messages.ArgumentsOf(msg::kSubtitleLinkOpened)[0].at(1);
  const auto port = static_cast<std::uint16_t>(std::atoi(where.c_str() + where.rfind(':') + 1));
  ASSERT_NE(port, 0) << where;
  // A configuration item of the link "Subtitles", read as an editor reads it.
  const auto item = [&](const std::string& name) {
    std::ostringstream value;
    std::ostringstream errors;
    const int code = Pagoctl({"pagoctl", "-p", std::to_string(editors), "-u", "Administrator",
                              "get", "Subtitles.Subtitles." + name},
                             value, errors, run.Password());
    return code == 0 ? value.str() : "exit " + std::to_string(code) + ": " + errors.str();
  };
  const std::string file = run.Dir() + "film.srt";
  std::ofstream(file, std::ios::binary) << kFile;

  std::ostringstream out;
  std::ostringstream err;
  int exit_code = -1;
  std::thread pagoctl([&] {
    exit_code = Pagoctl({"pagoctl", "subtitles", file, "--port", std::to_string(port), "--page",
                         "888", "--language", "eng"},
                        out, err);
  });
  const bool on_air = run.WaitOnAir(0x888, [](const std::vector<std::string>& rows) {
    return testing::ProgramRun::Row(rows, 22).find("First subtitle") != std::string::npos;
  });
  // The first cue shows for 1.5 s.
  const std::string on_air_item = item("On Air");
  pagoctl.join();
  EXPECT_TRUE(on_air);
  EXPECT_EQ(on_air_item, "YES\n");
  EXPECT_EQ(exit_code, 0) << err.str();
  EXPECT_EQ(out.str(), "3 subtitles shown, 0 refused\n");
  EXPECT_NE(err.str().find("replaced: \xC3\xA9"), std::string::npos) << err.str();
  EXPECT_EQ(item("Subtitles Shown"), "3\n");
  EXPECT_EQ(item("NAKs"), "0\n");
  EXPECT_EQ(item("Pages"), "888\n");
  EXPECT_EQ(item("Language"), "eng\n");
  EXPECT_EQ(item("On Air"), "NO\n");  // subtitling ended
  EXPECT_EQ(item("Address"), "127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(item("Last Display").size(), std::string("03/01-2027 04:00:00\n").size());
  EXPECT_EQ(run.Stop(), 0);

  if (!have_ffmpeg) GTEST_SKIP() << "ffmpeg missing";
  std::string srt;
  ASSERT_TRUE(RunCommand("ffmpeg -v error -txt_format text -txt_page 888 -txt_duration 500 -i '" + run.Dir() +
                             "air.ts' -map 0:s:0 -c:s text -f srt - 2>&1",
                         srt))
      << srt;
  // The first cue of ffmpeg's output that holds each text, and when it starts (a fixed
  // duration, since the decoder cannot know when a subtitle page ends).
  const SubtitleFileContent decoded = ParseSubtitleFile(srt);
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"First subtitle", 500}, {"Second one", 2500}, {"Cafe at the end", 3500}};
  std::vector<std::uint32_t> starts;
  for (const auto& [text, file_start] : expected) {
    for (const SubtitleCue& cue : decoded.cues) {
      std::string all;
      for (const std::string& line : cue.lines) all += line + " ";
      if (all.find(text) != std::string::npos) {
        starts.push_back(cue.start_ms);
        break;
      }
    }
  }
  ASSERT_EQ(starts.size(), expected.size()) << srt;
  for (std::size_t i = 1; i < expected.size(); ++i) {
    const auto on_air_gap = static_cast<std::int64_t>(starts[i]) - starts[0];
    const auto file_gap = static_cast<std::int64_t>(expected[i].second) - expected[0].second;
    EXPECT_LE(std::llabs(on_air_gap - file_gap), 100) << expected[i].first << "\n" << srt;
  }
}

}  // namespace
}  // namespace pagora
