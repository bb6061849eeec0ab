#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/configuration_rig.h"
#include "access/configuration_tree.h"
#include "base/captured_messages.h"
#include "messages/message_ids.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/fake_enhanced_packet_handler.h"

namespace pagora {
namespace {

using testing::ConfigurationRig;

class ConfigurationPageLinesTest : public ::testing::Test {
 protected:
  void AddServiceOnLine23() {
    ASSERT_TRUE(rig_.vbi.EnhancedPackets().AddHandler(
        std::make_unique<testing::FakeEnhancedPacketHandler>("Data", false, Sequence{{23, 23}})));
  }

  testing::CapturedMessages messages_;
  ConfigurationRig rig_;
};

TEST_F(ConfigurationPageLinesTest, NewLinesAreProgrammedIntoTheCardWhileItIsDisabled) {
  AddServiceOnLine23();
  EXPECT_EQ(rig_.Run("SET Teletext.Page Lines=8-22"), "Complete");
  EXPECT_EQ(rig_.Run("GET Teletext.Page Lines"), "8-22");
  EXPECT_EQ(rig_.generator.insert_lines, Sequence::Parse("8-23"));
  EXPECT_EQ(rig_.Run("GET Transmission Statistics.Lines"), "8-23");
  EXPECT_TRUE(rig_.generator.enabled);
  EXPECT_EQ(messages_.Count(msg::kVbiLinesOverlapping), 0);
}

TEST_F(ConfigurationPageLinesTest, RefusedLinesRestoreTheOldSet) {
  AddServiceOnLine23();
  struct Case {
    const char* value;
    bool refuse_insert_lines;
  };
  const Case cases[] = {
      {"7-23", false},  // a raw packet service holds line 23
      {"7-12,10-14", false},
      {"600-630", false},
      {"9-20", true},  // the card refuses the insert lines
  };
  for (const Case& c : cases) {
    rig_.generator.refuse_insert_lines = c.refuse_insert_lines;
    EXPECT_EQ(rig_.Run(std::string("SET Page Lines=") + c.value),
              "Overlapping or unsupported lines")
        << c.value;
    EXPECT_EQ(rig_.Run("GET Page Lines"), "7-22,320-335") << c.value;
    EXPECT_TRUE(rig_.generator.enabled) << c.value;
    EXPECT_EQ(messages_.ArgumentsOf(msg::kVbiLinesOverlapping).back(),
              std::vector<std::string>{c.value});
  }
}

TEST_F(ConfigurationPageLinesTest, ACardThatCannotBeDisabledOrEnabledIsReported) {
  rig_.generator.refuse_disable = true;
  EXPECT_EQ(rig_.Run("SET Page Lines=8-22"), "Unable to change lines. (Generator busy)");
  EXPECT_EQ(rig_.Run("GET Page Lines"), "7-22,320-335");
  rig_.generator.refuse_disable = false;
  rig_.generator.refuse_enable = true;
  EXPECT_EQ(rig_.Run("SET Page Lines=8-22"), "Could not enable generator again");
}

TEST(ConfigurationGeneratorTest, WithoutACardReadingsAndSettingsFail) {
  ConfigurationRig rig;
  rig.generator.has_card = false;
  const std::pair<const char*, const char*> cases[] = {
      {"GET Enable Inserter", "Could not read generator state"},
      {"GET Internal Video", "Could not read generator state"},
      {"GET Generator Data Shaping", "Could not read generator state"},
      {"GET AUX Lines", "Could not read AUX lines"},
      {"GET Blank Lines", "Could not read blank lines"},
      {"GET Generator Status.In Sync", "N/A"},
      {"SET Enable Inserter=YES", "Unable to change inserter mode"},
      {"SET Enable Inserter=NO", "Generator card access error"},
      {"SET Generator Data Shaping=NO", "Unable to read generator state"},
      {"SET Bypass Video=YES", "Unable to change generator state"},
      {"SET Color Bars=NO", "Unable to change generator state"},
      {"SET AUX Lines=5", "Unsupported or conflicting lines"},
      {"SET Auto Internal Video=YES", "Complete"},
      {"SET Page Lines=8-22", "Unable to change lines. (Generator busy)"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(rig.Run(command), reply) << command;
}

TEST(ConfigurationGeneratorTest, ReadingSyncLostClearsIt) {
  ConfigurationRig rig;
  rig.generator.sync_lost = true;
  EXPECT_EQ(rig.Run("GET Sync Lost"), "Yes");
  EXPECT_EQ(rig.Run("GET Sync Lost"), "No");
}

// A RAP service stand-in that knows the four items of the real one.
class ConfigurableService final : public testing::FakeEnhancedPacketHandler {
 public:
  ConfigurableService(std::string name, std::size_t buffer)
      : FakeEnhancedPacketHandler(std::move(name), false, Sequence{}), buffer_(buffer) {}
  std::optional<std::string> GetConfigValue(int item) const override {
    if (item == 1000) return std::to_string(buffer_);
    if (item >= 1001 && item <= 1003) return std::to_string(values_[item - 1001]);
    return std::nullopt;
  }
  bool SetConfigValue(int item, std::string_view value) override {
    const auto n = std::stoul(std::string(value.empty() ? "0" : value));
    if (item == 1000) {
      if (n <= 2) return false;
      buffer_ = n;
      return true;
    }
    if (item < 1001 || item > 1003) return false;
    values_[item - 1001] = n;
    return true;
  }

 private:
  std::size_t buffer_;
  std::array<std::size_t, 3> values_{};
};

TEST(ConfigurationRapTest, ServicesAreMadeByTheFactoryAndTakeTheDefaults) {
  ConfigurationRig rig;
  std::vector<std::size_t> buffers;
  rig.groups->rap_services.SetServiceFactory([&](std::string_view name, std::size_t buffer) {
    buffers.push_back(buffer);
    return std::make_unique<ConfigurableService>(std::string(name), buffer);
  });
  const std::pair<const char*, const char*> steps[] = {
      {"ADD RAP Services.Subtitles", "Complete"},
      {"ADD RAP Services.subtitles", "RAP service already exists"},
      {"ITEM RAP Services:0", "Subtitles"},
      {"GET RAP Services.Subtitles.Share Page Lines", "NO"},
      {"GET RAP Services.Subtitles.Lines", ""},
      {"GET RAP Services.Subtitles.Max Buffer Size", "100"},
      {"GET RAP Services.Subtitles.Max Packets", "9999"},
      {"GET RAP Services.Subtitles.Avg Packets", "0"},
      {"SET RAP Services.Subtitles.Max Buffer Size=2", "Illegal value"},
      {"SET RAP Services.Subtitles.Lines=23", "Complete"},
      {"GET RAP Services.Subtitles.Lines", "23"},
      // A page line is refused and the service keeps its lines.
      {"SET RAP Services.Subtitles.Lines=7", "Could not allocate lines for Subtitles"},
      {"GET RAP Services.Subtitles.Lines", "23"},
      {"SET RAP Services.Subtitles.Share Page Lines=YES", "Complete"},
      {"GET RAP Services.Subtitles.Share Page Lines", "YES"},
      {"GET RAP Services.Other.Lines", "Unknow service"},
      {"SET RAP Services.Other.Mean Periode=5", "Complete"},
      {"ITEM RAP Services:1", "Other"},
      {"GET RAP Services.Other.Mean Periode", "5"},
      {"REMOVE RAP Services.Subtitles", "Complete"},
      {"REMOVE RAP Services.Subtitles", "Could not remove RAP service 'Subtitles'"},
      {"ITEM RAP Services:0", "Other"},
  };
  for (const auto& [command, reply] : steps) EXPECT_EQ(rig.Run(command), reply) << command;
  EXPECT_EQ(buffers, (std::vector<std::size_t>{50, 50}));
}

TEST(ConfigurationStatisticsTest, RatesAreWrittenWithTheirDecimals) {
  ConfigurationRig rig;
  const std::pair<const char*, const char*> cases[] = {
      {"GET Total Packets", "0"},
      {"GET Average Packets", "0.0"},
      {"GET Average Blank Packets", "0"},
      {"GET Pages Transmitted", "0.00"},
      {"GET Forced Packet 8/30/0", "0.00"},
      {"GET External Extended Packets Statistics.Average", "0.00"},
      {"GET Total Shared Page Packets", "0"},
      {"SET Total Packets=1", "Item is read-only"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(rig.Run(command), reply) << command;
}

}  // namespace
}  // namespace pagora
