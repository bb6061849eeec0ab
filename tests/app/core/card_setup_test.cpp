#include "app/core/card_setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

// The setting a [VirtualCard] key ends up as, in text.
std::string Effective(const std::string& key, const CardSetup& s) {
  if (key == "Standard") return s.card.ntsc ? "NTSC" : "PAL";
  if (key == "Clock") {
    return s.clock == VirtualCardClock::kFast     ? "Fast"
           : s.clock == VirtualCardClock::kOutput ? "Output"
                                                  : "RealTime";
  }
  if (key == "T42LinesPerField") return std::to_string(s.t42_lines_per_field);
  if (key == "QueueFields") return std::to_string(s.card.queue_fields);
  if (key == "TSInitialPage") {
    std::ostringstream hex;
    hex << std::hex << s.ts.initial_page;
    return hex.str();
  }
  if (key == "TSLanguage") return s.ts.language;
  if (key == "TSServiceName") return s.ts.service_name;
  return "?";
}

// A value that cannot work gets one line naming section, key and value, and the
// default stays in force; a value that works is taken without a word.
TEST(CardSetupTest, ValuesThatCannotWorkAreRefusedByName) {
  struct Case {
    std::string key;
    std::string value;
    bool accepted;
    std::string effective;
  };
  const Case cases[] = {
      {"Standard", "PAL", true, "PAL"},
      {"Standard", "ntsc", true, "NTSC"},
      {"Standard", "SECAM", false, "PAL"},
      {"Clock", "fast", true, "Fast"},
      {"Clock", "RealTime", true, "RealTime"},
      {"Clock", "Fastest", false, "RealTime"},
      {"Clock", "output", true, "Output"},
      {"T42LinesPerField", "16", true, "16"},
      {"T42LinesPerField", "1", true, "1"},
      {"T42LinesPerField", "32", true, "32"},
      {"T42LinesPerField", "0", false, "1"},
      {"T42LinesPerField", "33", false, "32"},
      {"T42LinesPerField", "sixteen", false, "16"},
      {"QueueFields", "12", true, "12"},
      {"QueueFields", "0", false, "1"},
      {"QueueFields", "100", false, "50"},
      {"QueueFields", "many", false, "4"},
      {"TSInitialPage", "888", true, "888"},
      {"TSInitialPage", "1a0", true, "1a0"},
      {"TSInitialPage", "999", false, "100"},
      {"TSInitialPage", "1FF", false, "100"},  // no page has the number FF
      {"TSInitialPage", "0x100", false, "100"},
      {"TSLanguage", "deu", true, "deu"},
      {"TSLanguage", "FRA", true, "fra"},
      {"TSLanguage", "english", false, "eng"},  // was cut to "eng" in silence
      {"TSLanguage", "de", false, "eng"},
      {"TSServiceName", "Kanal Zwei", true, "Kanal Zwei"},
      {"TSServiceName", "Télétexte", true, "Télétexte"},
      {"TSServiceName", std::string(65, 'x'), false, "Pagora"},
      {"TSServiceName", "", false, "Pagora"},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.Set("VirtualCard", "TSOutput", "");  // NTSC has none
    ASSERT_TRUE(ini.Set("VirtualCard", c.key, c.value));
    const CardSetup setup = ReadCardSetup(ini);
    EXPECT_EQ(Effective(c.key, setup), c.effective) << c.key << "=" << c.value;
    if (c.accepted) {
      EXPECT_TRUE(setup.refused.empty()) << c.key << "=" << c.value << ": " << setup.refused[0];
    } else {
      ASSERT_EQ(setup.refused.size(), 1u) << c.key << "=" << c.value;
      EXPECT_EQ(setup.refused[0].rfind("[VirtualCard] " + c.key + "=" + c.value + ": ", 0), 0u)
          << setup.refused[0];
    }
  }
}

TEST(CardSetupTest, BothOutputsInOneTargetLeaveOutTheTransportStream) {
  for (const std::string target : {"-", "/tmp/air"}) {
    IniFile ini;
    ini.Set("VirtualCard", "T42Output", target);
    ini.Set("VirtualCard", "TSOutput", target);
    const CardSetup setup = ReadCardSetup(ini);
    EXPECT_EQ(setup.t42_output, target);
    EXPECT_EQ(setup.ts_output, "");
    ASSERT_EQ(setup.refused.size(), 1u);
    EXPECT_EQ(setup.refused[0].rfind("[VirtualCard] TSOutput=" + target + ": ", 0), 0u);
  }
}

TEST(CardSetupTest, NtscVideoHasNoTransportStream) {
  for (const bool ts_given : {false, true}) {
    IniFile ini;
    ini.Set("VirtualCard", "Standard", "NTSC");
    if (ts_given) ini.Set("VirtualCard", "TSOutput", "udp://127.0.0.1:6000");
    const CardSetup setup = ReadCardSetup(ini);
    EXPECT_TRUE(setup.card.ntsc);
    EXPECT_EQ(setup.ts_output, "");
    ASSERT_EQ(setup.refused.size(), 1u);
    EXPECT_NE(setup.refused[0].find("[VirtualCard] TSOutput=udp://127.0.0.1:"), std::string::npos);
    EXPECT_NE(setup.refused[0].find("NTSC"), std::string::npos);
  }
  IniFile pal;
  EXPECT_EQ(ReadCardSetup(pal).ts_output, "udp://127.0.0.1:5004");
}

// An output that cannot be opened stops the start-up: the card is not opened, and the
// console says which key and value failed.
TEST(CardSetupTest, AnOutputThatCannotBeOpenedFailsTheCard) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  struct Case {
    std::string key;
    std::string value;
    bool opens;
    std::string says;
  };
  const Case cases[] = {
      {"T42Output", dir / "air.t42", true, "T42 output to "},
      {"TSOutput", dir / "air.ts", true, "MPEG-TS output to "},
      {"T42Output", dir / "missing/air.t42", false, "cannot open"},
      {"TSOutput", dir / "missing/air.ts", false, "cannot open"},
      {"TSOutput", "udp://127.0.0.1", false, "UDP target needs HOST:PORT"},
      {"TSOutput", "udp://127.0.0.1:99999", false, "not an IPv4 address and port"},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.Set("VirtualCard", "TSOutput", "");
    ini.Set("VirtualCard", c.key, c.value);
    std::ostringstream console;
    const DeviceOpenResult opened = MakeCardDeviceOpener(ReadCardSetup(ini), console)("card");
    EXPECT_EQ(opened.device != nullptr, c.opens) << c.key << "=" << c.value;
    const std::string text = console.str();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (!c.opens) {
      EXPECT_NE(text.find("Virtual card: [VirtualCard] " + c.key + "=" + c.value + ": "),
                std::string::npos)
          << text;
    }
  }
}

// Clock=Output needs an output whose reader can pace the card: a pipe or standard
// output. A file or UDP cannot; the card then keeps real time and the console says so.
TEST(CardSetupTest, TheOutputClockNeedsAPipeToBePacedBy) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  const std::string fifo = dir / "air.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string t42;
    std::string ts;
    bool paced;
  };
  const Case cases[] = {
      {fifo, "", true},
      {"", fifo, true},
      {dir / "air.t42", fifo, true},
      {dir / "air.t42", "", false},
      {"", "udp://127.0.0.1:5004", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    IniFile ini;
    ini.Set("VirtualCard", "Clock", "Output");
    ini.Set("VirtualCard", "T42Output", c.t42);
    ini.Set("VirtualCard", "TSOutput", c.ts);
    std::ostringstream console;
    const DeviceOpenResult opened = MakeCardDeviceOpener(ReadCardSetup(ini), console)("card");
    EXPECT_NE(opened.device, nullptr);
    const std::string text = console.str();
    EXPECT_EQ(text.find("[VirtualCard] Clock=Output: no output is a pipe or standard output") ==
                  std::string::npos,
              c.paced)
        << text;
    EXPECT_EQ(text.find("RealTime is used") == std::string::npos, c.paced) << text;
    EXPECT_EQ(text.find("the readers of the outputs pace the fields") != std::string::npos, c.paced)
        << text;
  }
}

TEST(CardSetupTest, RefusedValuesAreShownWhenTheCardOpens) {
  IniFile ini;
  ini.Set("VirtualCard", "TSOutput", "");
  ini.Set("VirtualCard", "Clock", "Fastest");
  ini.Set("VirtualCard", "TSLanguage", "english");
  std::ostringstream console;
  const DeviceOpenResult opened = MakeCardDeviceOpener(ReadCardSetup(ini), console)("card");
  EXPECT_NE(opened.device, nullptr);
  EXPECT_NE(console.str().find("Virtual card: [VirtualCard] Clock=Fastest: "), std::string::npos);
  EXPECT_NE(console.str().find("Virtual card: [VirtualCard] TSLanguage=english: "),
            std::string::npos);
}

}  // namespace
}  // namespace pagora
