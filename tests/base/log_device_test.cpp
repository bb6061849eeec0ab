// The device registry and the text rules shared by the outputs.
#include "base/log_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log_message.h"
#include "recording_log_device.h"

namespace pagora {
namespace {

TEST(ExpandPlaceholders, FollowsThePlaceholderRules) {
  const std::vector<std::string> two = {"P1", "1A0"};
  const std::vector<std::string> twelve = {"a", "b", "c", "d", "e", "f",
                                           "g", "h", "i", "j", "k", "l"};
  struct Case {
    std::string_view text;
    const std::vector<std::string>* args;
    std::string_view want;
  };
  const Case cases[] = {
      {"%1 (%2): Illegal page number", &two, "P1 (1A0): Illegal page number"},
      {"COM%1:%2: x", &two, "COMP1:1A0: x"},
      {"%3 beyond", &two, " beyond"},     // beyond the arguments: removed
      {"%0 zero", &two, " zero"},         // no argument 0
      {"%x", &two, "x"},                  // no digit: removed, the character stays
      {"100%% sure", &two, "100% sure"},  // "%%" gives "%"
      {"%%1", &two, "%P1"},               // ... and the placeholder goes on
      {"%%%2", &two, "%%1A0"},
      {"end %", &two, "end "},      // an open placeholder at the end
      {"end %2", &two, "end 1A0"},  // digits at the end are replaced
      {"%1%2", &two, "P11A0"},      // a "%" ending one placeholder opens the next
      {"%12", &twelve, "l"},        // two digits
      {"%123", &twelve, "l3"},      // a third digit is text
      {"%01", &two, "P1"},
      {"%13", &twelve, ""},
      {"", &two, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpandPlaceholders(c.text, *c.args), c.want) << c.text;
  }
  // Without arguments the text stays as it is, placeholders and all.
  EXPECT_EQ(ExpandPlaceholders("%1 (%2): Illegal page number", {}), "%1 (%2): Illegal page number");
}

class LogRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("pagora_log_device_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "LOGMSG.DAT").string();
    LogDevice::SetMessageFile(file_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteMessageFile(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }

  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(LogRegistryTest, DevicesAreCalledInRegistrationOrderAndLeaveOnDestruction) {
  std::vector<std::string> order;
  auto first = std::make_unique<RecordingLogDevice>(&order, "system");
  auto second = std::make_unique<RecordingLogDevice>(&order, "console");
  LogDevice::Register(first.get());  // a second registration keeps one entry
  EXPECT_EQ(LogDevice::RegisteredCount(), 2u);
  { LogMessage m(msg::kOnAir, EventType::kSuccess); }
  EXPECT_EQ(order, (std::vector<std::string>{"system", "console"}));

  first.reset();
  EXPECT_EQ(LogDevice::RegisteredCount(), 1u);
  { LogMessage m(msg::kOffAir, EventType::kSuccess); }
  EXPECT_EQ(order, (std::vector<std::string>{"system", "console", "console"}));
  second.reset();
  EXPECT_EQ(LogDevice::RegisteredCount(), 0u);
}

TEST_F(LogRegistryTest, MessageFileIsReadAtTheFirstRegistrationWithHexadecimalKeys) {
  WriteMessageFile(
      "[Categories]\n1F4=Repository\n0=General\n\n"
      "[Messages]\n7D1=On air\n1=%1 (%2): Illegal page number\nBBB=%1: Reply   '%2'\n"
      "zz=not a number\n");
  RecordingLogDevice device;
  std::vector<std::string> categories;
  device.on_write = [&](const LogMessage& m) {
    const std::string* name = LogDevice::CategoryText(m.EffectiveCategory());
    categories.push_back(name ? *name : "-");
  };
  { LogMessage m(2001, EventType::kSuccess); }
  { LogMessage m(1, EventType::kError, 500); }
  { LogMessage m(3003, EventType::kInformation, 503); }
  { LogMessage m(2002, EventType::kSuccess); }
  ASSERT_EQ(device.messages.size(), 4u);
  EXPECT_EQ(device.messages[0].text, "On air");
  EXPECT_EQ(device.messages[1].text, "%1 (%2): Illegal page number");
  EXPECT_EQ(device.messages[2].text, "%1: Reply   '%2'");
  EXPECT_FALSE(device.messages[3].had_text);
  EXPECT_EQ(categories, (std::vector<std::string>{"General", "Repository", "-", "General"}));

  // Loaded once: a changed file is not read while a device stays registered...
  WriteMessageFile("[Messages]\n7D1=Changed\n");
  {
    RecordingLogDevice another;
    { LogMessage m(2001, EventType::kSuccess); }
    EXPECT_EQ(another.messages.at(0).text, "On air");
  }
  EXPECT_EQ(device.messages.back().text, "On air");
}

TEST_F(LogRegistryTest, TextsAreFreedWithTheLastDeviceAndReadAgain) {
  WriteMessageFile("[Messages]\n7D1=On air\n");
  { RecordingLogDevice device; }
  WriteMessageFile("[Messages]\n7D1=Changed\n");
  RecordingLogDevice device;
  { LogMessage m(2001, EventType::kSuccess); }
  EXPECT_EQ(device.messages.at(0).text, "Changed");
}

TEST_F(LogRegistryTest, MissingOrBrokenMessageFileLeavesNumbers) {
  for (const char* content : {static_cast<const char*>(nullptr), "[Messages\n7D1=On air\n"}) {
    std::filesystem::remove(file_);
    if (content != nullptr) WriteMessageFile(content);
    RecordingLogDevice device;
    { LogMessage m(2001, EventType::kSuccess); }
    ASSERT_EQ(device.messages.size(), 1u);
    EXPECT_FALSE(device.messages[0].had_text);
  }
}

TEST_F(LogRegistryTest, AMessageEmittedInsideWriteIsDropped) {
  RecordingLogDevice device;
  int nested = 0;
  device.on_write = [&](const LogMessage& m) {
    if (m.message_id() == msg::kOnAir) {
      ++nested;
      LogMessage inner(msg::kOffAir, EventType::kSuccess);
    }
  };
  { LogMessage m(msg::kOnAir, EventType::kSuccess); }
  EXPECT_EQ(nested, 1);
  ASSERT_EQ(device.messages.size(), 1u);
  { LogMessage m(msg::kOffAir, EventType::kSuccess); }
  EXPECT_EQ(device.messages.size(), 2u) << "emission works again afterwards";
}

TEST_F(LogRegistryTest, RealMessageFileFromTheBuild) {
  LogDevice::SetMessageFile(std::string(PAGORA_BINARY_DIR) + "/app/LOGMSG.DAT");
  RecordingLogDevice device;
  for (std::uint32_t id : {0u, 49u, 1001u, 2013u, 3007u}) LogMessage m(id, EventType::kError);
  ASSERT_EQ(device.messages.size(), 5u);
  for (const RecordedMessage& r : device.messages) EXPECT_TRUE(r.had_text) << r.id;
  EXPECT_EQ(device.messages[0].text, "No error");
  EXPECT_EQ(device.messages[1].text, "Unsupported language: %1");
}

}  // namespace
}  // namespace pagora
