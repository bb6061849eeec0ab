// LogFlags: which link events a connection logs.
#include "app/log_flags.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ini_file.h"
#include "recording_log_device.h"

namespace pagora {
namespace {

TEST(LogFlags, ReadsTheFiveKeysOfALinkSection) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("pagora_log_flags_" + std::to_string(::getpid()));
  std::ofstream(file) << "[LINK1]\nLogCommands=1\nLogReplies=0\nLogProgress=7\n"
                         "LogWarnings=0x10\n[LINK2]\nPort=3\n";
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(file.string(), error));
  std::filesystem::remove(file);
  EXPECT_EQ(LogFlags::Read(ini, "LINK1").bits(),
            LogFlags::kCommands | LogFlags::kProgress | LogFlags::kWarnings);
  EXPECT_EQ(LogFlags::Read(ini, "LINK2").bits(), 0u);
  EXPECT_EQ(LogFlags::Read(ini, "absent"), LogFlags());
}

TEST(LogFlags, EnablesTheLinkEventsOfEachBit) {
  using F = LogFlags;
  struct Case {
    std::uint32_t id;
    EventType type;
    std::uint32_t needed;  // 0: always emitted
  };
  const Case cases[] = {
      {msg::kLinkCommand, EventType::kInformation, F::kCommands},
      {msg::kLinkConnected, EventType::kInformation, F::kCommunication},
      {msg::kLinkDisconnected, EventType::kInformation, F::kCommunication},
      {msg::kLinkReply, EventType::kInformation, F::kReplies},
      {msg::kLinkProgress, EventType::kInformation, F::kProgress},
      {msg::kLinkCommunication, EventType::kInformation, F::kCommunication},
      {msg::kLinkError, EventType::kError, 0},
      {msg::kLinkError, EventType::kWarning, F::kWarnings},
      {msg::kLinkWarning, EventType::kWarning, F::kWarnings},
      {msg::kOnAir, EventType::kSuccess, 0},
  };
  for (const Case& c : cases) {
    for (std::uint32_t bits = 0; bits < 32; ++bits) {
      const bool want = c.needed == 0 || (bits & c.needed) != 0;
      EXPECT_EQ(LogFlags(bits).Enables(c.id, c.type), want) << c.id << " bits " << bits;
    }
  }
}

TEST(LogFlags, StripsControlCharacters) {
  EXPECT_EQ(StripControlCharacters("a\tb\r\nc\x1f\x7f\xe9"), "abc\x7f\xe9");
  EXPECT_EQ(StripControlCharacters(std::string("\0x", 2)), "x");
}

class LogLinkEventTest : public ::testing::Test {
 protected:
  void SetUp() override { LogDevice::SetMessageFile("no-such-dir/LOGMSG.DAT"); }
  RecordingLogDevice device_;
};

TEST_F(LogLinkEventTest, EmitsWhatTheFlagsAllowWithCleanedTexts) {
  const LogFlags all(31);
  EXPECT_TRUE(LogLinkEvent(all, msg::kLinkCommand, "LINK1", "Write\r\npage\t100"));
  EXPECT_TRUE(LogLinkEvent(all, msg::kLinkConnected, "LINK1", "ignored"));
  EXPECT_TRUE(LogLinkEvent(all, msg::kLinkError, "LINK1", "raw\ttext"));
  EXPECT_TRUE(LogLinkEvent(all, msg::kLinkError, "LINK1", "careful", EventType::kWarning));
  EXPECT_FALSE(LogLinkEvent(LogFlags(), msg::kLinkReply, "LINK1", "0"));
  EXPECT_FALSE(LogLinkEvent(LogFlags(), msg::kLinkError, "LINK1", "w", EventType::kWarning));
  EXPECT_TRUE(LogLinkEvent(LogFlags(), msg::kLinkError, "LINK1", "e"));

  ASSERT_EQ(device_.messages.size(), 5u);
  const auto& command = device_.messages[0];
  EXPECT_EQ(command.id, 3000u);
  EXPECT_EQ(command.type, EventType::kInformation);
  EXPECT_EQ(command.category, 0);
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"LINK1", "Writepage100"}));
  EXPECT_EQ(device_.messages[1].arguments, (std::vector<std::string>{"LINK1"}));
  const auto& error = device_.messages[2];
  EXPECT_EQ(error.type, EventType::kError);
  EXPECT_EQ(error.category, 502);
  EXPECT_EQ(error.arguments[1], "raw\\ttext");  // not cleaned, but escaped as every argument
  EXPECT_EQ(device_.messages[3].type, EventType::kWarning);
  EXPECT_EQ(device_.messages[3].category, 502);
  EXPECT_EQ(device_.messages[4].arguments[1], "e");
}

}  // namespace
}  // namespace pagora
