// The configuration group Teletext.Subtitles: the Newfor links as instances with their
// read-only state.
#include <gtest/gtest.h>

#include "configuration_rig.h"
#include "subtitles/configuration_subtitles.h"

namespace pagora {
namespace {

class FakeSubtitles final : public ConfigurationSubtitles {
 public:
  std::size_t SubtitleLinkCount() const override { return links.size(); }
  SubtitleLinkStatus SubtitleLink(std::size_t index) const override { return links[index]; }

  std::vector<SubtitleLinkStatus> links;
};

class ConfigurationSubtitlesTest : public ::testing::Test {
 protected:
  ConfigurationSubtitlesTest() {
    SubtitleLinkStatus tcp;
    tcp.name = "Subtitles";
    tcp.where = "127.0.0.1:5570";
    tcp.pages = {0x888, 0x889};
    tcp.language = "eng";
    tcp.workstations = 1;
    tcp.on_air = true;
    tcp.shown = 12;
    tcp.last_display = 2000;  // 3 s before the rig's tick 5000
    tcp.naks = 2;
    SubtitleLinkStatus serial;
    serial.name = "Serial Subtitles";
    serial.where = "/dev/ttyS0 9600";
    serial.pages = {0x777};
    serial.language = "ger";
    subtitles_.links = {tcp, serial};
    rig_.clock.SetUtcOffsetMinutes(60);
    rig_.groups->subtitle_links.SetSubtitles(&subtitles_);
  }

  testing::ConfigurationRig rig_;
  FakeSubtitles subtitles_;
};

TEST_F(ConfigurationSubtitlesTest, ItemsShowEachLinksState) {
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"GET Teletext.Subtitles.Subtitles.Address", "127.0.0.1:5570"},
      {"GET Subtitles.Subtitles.Address", "127.0.0.1:5570"},  // the group level left out
      {"GET Subtitles.subtitles.Pages", "888,889"},
      {"GET Subtitles.Subtitles.Language", "eng"},
      {"GET Subtitles.Subtitles.Workstations", "1"},
      {"GET Subtitles.Subtitles.On Air", "YES"},
      {"GET Subtitles.Subtitles.Subtitles Shown", "12"},
      // Local time (UTC + 1 h) of the tick: the clock's 01:46:40 UTC, 3 s before.
      {"GET Subtitles.Subtitles.Last Display", "09/09-2001 02:46:37"},
      {"GET Subtitles.Subtitles.NAKs", "2"},
      {"GET Subtitles.Serial Subtitles.Address", "/dev/ttyS0 9600"},
      {"GET Subtitles.Serial Subtitles.On Air", "NO"},
      {"GET Subtitles.Serial Subtitles.Last Display", ""},  // none yet
      {"GET Subtitles.Serial Subtitles.Workstations", "0"},
      {"GET Subtitles.Nobody.On Air", "Unknown link"},
      {"ITEM Subtitles:0", "Subtitles"},
      {"ITEM Subtitles:1", "Serial Subtitles"},
      {"ITEM Subtitles:2", ""},
      {"GET Subtitles", ""},
      {"TYPE Subtitles.Subtitles", "gd"},
      {"TYPE Subtitles.Subtitles.NAKs", "ri"},
      {"SET Subtitles.Subtitles.Pages=777", "Item is read-only"},
      {"SET Subtitles.Subtitles.NAKs=0", "Item is read-only"},
      // Names elsewhere in the tree still find their first entry.
      {"GET Language", "English"},
  };
  for (const Case& c : cases) EXPECT_EQ(rig_.Run(c.command), c.reply) << c.command;
  EXPECT_EQ(rig_.Run("GROUP Subtitles"),
            "g\r\nLive subtitles from subtitling workstations (the NEWFOR links of the "
            "Communication section)\r\n\r\n\r\n\r\nSubtitles,Serial Subtitles");
}

TEST_F(ConfigurationSubtitlesTest, WithoutTheServiceThereAreNoLinks) {
  rig_.groups->subtitle_links.SetSubtitles(nullptr);
  EXPECT_EQ(rig_.Run("ITEM Subtitles:0"), "");
  EXPECT_EQ(rig_.Run("GET Subtitles.Subtitles.On Air"), "Unknown link");
}

}  // namespace
}  // namespace pagora
