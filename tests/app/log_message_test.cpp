// LogMessage: what a device receives when a message goes out of scope.
#include "app/log_message.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recording_log_device.h"

namespace pagora {
namespace {

class LogMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { LogDevice::SetMessageFile("no-such-dir/LOGMSG.DAT"); }
};

TEST_F(LogMessageTest, IsHandedOverWithItsArgumentsWhenDestroyed) {
  RecordingLogDevice device;
  {
    LogMessage m(msg::kIllegalPageNumber, EventType::kError, msg::kCategoryPageUpdates);
    m.AddArgument("P1").AddArgument(std::string("1A0"));
    EXPECT_FALSE(m.emitted());
    EXPECT_TRUE(device.messages.empty()) << "nothing is written before the destruction";
  }
  ASSERT_EQ(device.messages.size(), 1u);
  const RecordedMessage& r = device.messages[0];
  EXPECT_EQ(r.id, 1u);
  EXPECT_EQ(r.type, EventType::kError);
  EXPECT_EQ(r.category, 503);
  EXPECT_EQ(r.arguments, (std::vector<std::string>{"P1", "1A0"}));
}

// The short forms callers write: a temporary goes out at the end of its statement.
TEST_F(LogMessageTest, TemporaryIsEmittedAtTheEndOfItsStatement) {
  RecordingLogDevice device;
  LogMessage{msg::kOnAir};
  ASSERT_EQ(device.messages.size(), 1u);
  LogMessage(msg::kStarted, EventType::kFromId).AddArgument("Pagorad v2.11 r1.3");
  ASSERT_EQ(device.messages.size(), 2u);
  EXPECT_EQ(device.messages[1].id, 2007u);
  EXPECT_EQ(device.messages[1].type, EventType::kFromId);
  EXPECT_EQ(device.messages[1].arguments, (std::vector<std::string>{"Pagorad v2.11 r1.3"}));
}

TEST_F(LogMessageTest, ArgumentsFromNumbersAndStreams) {
  RecordingLogDevice device;
  {
    LogMessage m(msg::kAstetOpened, EventType::kSuccess, msg::kCategoryCommunication);
    std::ostringstream port;
    port << 3;
    m.AddArgument("LINK1").AddArgument(port).AddArgument(9600u);
    std::stringstream failed;
    failed << "lost";
    failed.setstate(std::ios::failbit);
    m.AddArgument(failed);  // a failed stream adds an empty text
    m.AddArgument(-5);
    m.AddArgument(std::uint16_t{65535});
  }
  ASSERT_EQ(device.messages.size(), 1u);
  EXPECT_EQ(device.messages[0].arguments,
            (std::vector<std::string>{"LINK1", "3", "9600", "", "-5", "65535"}));
}

TEST_F(LogMessageTest, TypeAndCategoryFromTheCatalogueOrFromTheId) {
  {
    const LogMessage m(msg::kSyncEstablished);
    EXPECT_EQ(m.event_type(), EventType::kSuccess);
    EXPECT_EQ(m.category(), msg::kCategoryInserterCard);
  }
  {
    const LogMessage m(msg::kUnauthorisedTiming);
    EXPECT_EQ(m.event_type(), EventType::kWarning);
    EXPECT_EQ(m.category(), 503);
  }
  {
    const LogMessage unknown(4711);
    EXPECT_EQ(unknown.event_type(), EventType::kError);
    EXPECT_EQ(unknown.category(), 0);
  }
  struct Case {
    std::uint32_t id;
    EventType given;
    EventType effective;
  };
  const Case cases[] = {
      {msg::kStarted, EventType::kFromId, EventType::kSuccess},  // plain ids give success
      {0x40000000u | 7, EventType::kFromId, EventType::kInformation},
      {0x80000000u | 7, EventType::kFromId, EventType::kWarning},
      {0xC0000000u | 7, EventType::kFromId, EventType::kError},
      {0xC0000000u | 7, EventType::kInformation, EventType::kInformation},
  };
  for (const Case& c : cases) {
    const LogMessage m(c.id, c.given);
    EXPECT_EQ(m.event_type(), c.given);
    EXPECT_EQ(m.EffectiveType(), c.effective) << std::hex << c.id;
  }
  // Category 0 takes bits 16 to 27 of the id.
  EXPECT_EQ(LogMessage(0x01F707D1u, EventType::kSuccess).EffectiveCategory(), 0x1F7);
  EXPECT_EQ(LogMessage(0xF0000001u, EventType::kSuccess).EffectiveCategory(), 0);
  EXPECT_EQ(LogMessage(0x01F707D1u, EventType::kSuccess, 502).EffectiveCategory(), 502);
}

// Arguments carry what peers send; no byte of them may end a log line or steer a
// terminal. Every control character is shown escaped, everything else as it is.
TEST_F(LogMessageTest, ArgumentsShowControlCharactersEscaped) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Editor", "Editor"},
      {"x\n05/03-2001 14:07:09 Success : forged", "x\\n05/03-2001 14:07:09 Success : forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1B[2J\x7F\x01\x1F", "\\x1B[2J\\x7F\\x01\\x1F"},
      {"Gr\xC3\xBC\xC3\x9F, 100%, back\\slash", "Gr\xC3\xBC\xC3\x9F, 100%, back\\slash"},
      {"", ""},
  };
  RecordingLogDevice device;
  for (const Case& c : cases) {
    device.messages.clear();
    LogMessage(msg::kUnknownUser).AddArgument("Net-10.0.0.5/1234").AddArgument(c.in);
    ASSERT_EQ(device.messages.size(), 1u);
    EXPECT_EQ(device.messages[0].arguments[1], c.want) << c.want;
  }
  // Streams and numbers go the same way.
  std::ostringstream stream;
  stream << "two\nlines";
  LogMessage(msg::kUnknownUser).AddArgument(stream);
  EXPECT_EQ(device.messages.back().arguments[0], "two\\nlines");
}

TEST_F(LogMessageTest, WithoutDevicesGoesNowhere) {
  ASSERT_EQ(LogDevice::RegisteredCount(), 0u);
  { LogMessage m(msg::kOnAir, EventType::kSuccess); }
  RecordingLogDevice device;
  EXPECT_TRUE(device.messages.empty()) << "an earlier message is not kept for later devices";
}

}  // namespace
}  // namespace pagora
