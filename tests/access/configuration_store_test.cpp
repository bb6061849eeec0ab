#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "access/configuration_rig.h"
#include "access/configuration_tree.h"
#include "app/captured_messages.h"
#include "app/ini_file.h"
#include "messages/message_ids.h"
#include "platform/scratch_directory.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;
using testing::ConfigurationRig;

class ConfigurationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.valid());
    dir_.WriteFile("pagorad.ini",
                   "[System]\nmsSleep=5\n\n[Repository]\nPath=repository\n"
                   "Backup Method=On Changes\nBackup Interval=60\n");
    fs::permissions(File(), static_cast<fs::perms>(0644), fs::perm_options::replace);
  }

  std::string File() const { return dir_ / "pagorad.ini"; }

  // A new system that applies the file, as a restart does.
  std::unique_ptr<ConfigurationRig> Restart() {
    auto rig = std::make_unique<ConfigurationRig>();
    rig->tree->LoadStoredValues(File());
    return rig;
  }

  std::optional<std::string> Stored(const std::string& section, const std::string& key) {
    IniFile ini;
    IniError error;
    if (!ini.Load(File(), error)) return std::nullopt;
    std::string value;
    if (!ini.Get(section, key, value)) return std::nullopt;
    return value;
  }

  unsigned Mode() const {
    return static_cast<unsigned>(fs::status(File()).permissions() & fs::perms::mask);
  }

  ScratchDirectory dir_;
};

TEST_F(ConfigurationStoreTest, ChangedValuesAreWrittenAsTheItemGivesThemAndReplayed) {
  struct Case {
    const char* set;
    const char* section;
    const char* key;
    const char* stored;
    const char* get;
  };
  const Case cases[] = {
      {"SET Teletext.Framing Code=40   ", "Teletext", "Framing Code", "40", "GET Framing Code"},
      {"SET page lines=7 - 20", "Teletext", "page lines", "7-20", "GET Teletext.Page Lines"},
      {"SET Serial Transmission=true", "Teletext", "Serial Transmission", "YES",
       "GET Serial Transmission"},
      {"SET Max OOS Pages=33.3333", "Teletext", "Max OOS Pages", "33.3333", "GET Max OOS Pages"},
      {"SET Broadcast Service.Initial Page=1A0 3", "Broadcast Service", "Initial Page", "1a0 3",
       "GET Initial Page"},
      {"SET Users.Editor.Can Write Pages=310-319,330", "Users.Editor", "Can Write Pages",
       "310-319,330", "GET Users.Editor.Can Write Pages"},
      {"SET Users.User.Can Open RAP Services= Data , Subtitles", "Users.User",
       "Can Open RAP Services", "Data,Subtitles", "GET Users.User.Can Open RAP Services"},
      {"SET Default Page Timing.1a0.Max Transmit Time=5000", "Default Page Timing.1a0",
       "Max Transmit Time", "5000", "GET Default Page Timing.1A0.Max Transmit Time"},
      // The interval reads "N/A" under "On Changes"; the file keeps the number.
      {"SET Backup Interval=90", "Repository", "Backup Interval", "90", "GET Backup Interval"},
  };
  for (const Case& c : cases) {
    SetUp();
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run(c.set), "Complete") << c.set;
    EXPECT_EQ(Stored(c.section, c.key), c.stored) << c.set;
    const std::string before = rig.Run(c.get);
    auto restarted = Restart();
    EXPECT_EQ(restarted->Run(c.get), before) << c.set;
  }
}

TEST_F(ConfigurationStoreTest, RefusedValuesAreNotWritten) {
  ConfigurationRig rig;
  rig.tree->LoadStoredValues(File());
  const std::string before = dir_.ReadFile("pagorad.ini");
  EXPECT_EQ(rig.Run("SET Teletext.Framing Code=300"), "Out of range");
  EXPECT_EQ(rig.Run("SET In Sync=YES"), "Item is read-only");
  EXPECT_EQ(rig.Run("GET Teletext.Framing Code"), "39");
  EXPECT_EQ(dir_.ReadFile("pagorad.ini"), before);
}

TEST_F(ConfigurationStoreTest, PasswordIsStoredEncipheredAndStillLogsOnAfterRestart) {
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run("ADD Users.Editor"), "Complete");
    ASSERT_EQ(rig.Run("SET Users.Editor.Password=open sesame"), "Complete");
    const auto stored = Stored("Users.Editor", "Password");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, rig.users.EncipherPassword("open sesame"));
    EXPECT_EQ(dir_.ReadFile("pagorad.ini").find("open sesame"), std::string::npos);
  }
  auto restarted = Restart();
  EXPECT_EQ(restarted->users.CheckLogon("Editor", "open sesame").code, 0u);
  EXPECT_EQ(restarted->Run("GET Users.Editor.Password"), "*****");
  EXPECT_EQ(restarted->Run("GET Users.Editor.Can Write Configuration"), "NO");
}

TEST_F(ConfigurationStoreTest, AddStoresTheDefaultsAndRemoveDeletesTheSection) {
  ConfigurationRig rig;
  rig.tree->LoadStoredValues(File());
  ASSERT_EQ(rig.Run("ADD Default Page Timing.1A0"), "Complete");
  EXPECT_EQ(Stored("Default Page Timing.1A0", "Min Transmit Time"), "10000");
  EXPECT_EQ(Stored("Default Page Timing.1A0", "Max Transmit Time"), "");
  EXPECT_EQ(Stored("Default Page Timing.1A0", "Default Min Subpage Time"), "10000");
  EXPECT_EQ(Stored("Default Page Timing.1A0", "Default Max Subpage Time"), "");
  {
    auto restarted = Restart();
    EXPECT_EQ(restarted->Run("GET Default Page Timing.1a0.Default Min Subpage Time"), "10000");
    EXPECT_EQ(restarted->Run("ITEM Default Page Timing:0"), "1a0");
  }
  ASSERT_EQ(rig.Run("REMOVE Default Page Timing.1A0"), "Complete");
  EXPECT_EQ(Stored("Default Page Timing.1A0", "Min Transmit Time"), std::nullopt);
  auto restarted = Restart();
  EXPECT_EQ(restarted->Run("ITEM Default Page Timing:0"), "");
  // The start-up keys that are no items are still there.
  EXPECT_EQ(Stored("Repository", "Path"), "repository");
  EXPECT_EQ(Stored("System", "msSleep"), "5");
}

TEST_F(ConfigurationStoreTest, ARefusedStoredValueIsReportedAndLoadingGoesOn) {
  testing::CapturedMessages messages;
  dir_.WriteFile("pagorad.ini",
                 "[System]\nmsSleep=5\n[Teletext]\nInterrupt Queue Size=1\nFraming Code=41\n"
                 "[Users.Editor]\nPassword=0011223344556677\nCan Write Pages=300\n"
                 "[Nowhere]\nThing=1\n");
  const std::string before = dir_.ReadFile("pagorad.ini");
  auto rig = Restart();
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigureFailed),
            (std::vector<std::vector<std::string>>{
                {"SET Teletext.Interrupt Queue Size=1", "Illegal value"}}));
  EXPECT_EQ(rig->Run("GET Framing Code"), "41");
  EXPECT_EQ(rig->Run("GET Users.Editor.Can Write Pages"), "300");
  EXPECT_EQ(messages.Count(msg::kConfigCommandExecuted), 0);
  // Loading writes nothing back.
  EXPECT_EQ(dir_.ReadFile("pagorad.ini"), before);
}

TEST_F(ConfigurationStoreTest, UnreadableAndUnwritableFilesAreReported) {
  testing::CapturedMessages messages;
  ConfigurationRig rig;
  rig.tree->LoadStoredValues(dir_ / "missing.ini");
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigReadFailed),
            (std::vector<std::vector<std::string>>{{dir_ / "missing.ini", "100.1000"}}));
  // Later changes cannot be stored, but they are made.
  EXPECT_EQ(rig.Run("SET Framing Code=50"), "Complete");
  EXPECT_EQ(rig.Run("GET Framing Code"), "50");
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigWriteFailed),
            (std::vector<std::vector<std::string>>{{dir_ / "missing.ini", "100.1000"}}));
  EXPECT_FALSE(fs::exists(dir_ / "missing.ini"));
  // A value the file cannot hold is not written.
  ConfigurationRig other;
  other.tree->LoadStoredValues(File());
  EXPECT_EQ(other.Run("SET Users.Ed]itor.Can Read Pages=100"), "Complete");
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigWriteFailed).size(), 2u);
  EXPECT_EQ(dir_.ReadFile("pagorad.ini").find("Ed]itor"), std::string::npos);
}

TEST_F(ConfigurationStoreTest, FileIsKeptOwnerOnlyUnlessTheOperatorChoseAMode) {
  ConfigurationRig rig;
  rig.tree->LoadStoredValues(File());
  ASSERT_EQ(rig.Run("SET Framing Code=40"), "Complete");
  EXPECT_EQ(Mode(), 0600u);
  fs::permissions(File(), static_cast<fs::perms>(0640), fs::perm_options::replace);
  ASSERT_EQ(rig.Run("SET Framing Code=41"), "Complete");
  EXPECT_EQ(Mode(), 0640u);
  fs::permissions(File(), static_cast<fs::perms>(0664), fs::perm_options::replace);
  ASSERT_EQ(rig.Run("SET Users.User.Can Read Pages=100"), "Complete");
  EXPECT_EQ(Mode(), 0600u);
}

TEST_F(ConfigurationStoreTest, SerialSwitchReplayedAfterTheSharesKeepsThem) {
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run("SET Serial Transmission=NO"), "Complete");
    ASSERT_EQ(rig.Run("SET Max Interrupt Pages=40"), "Complete");
    ASSERT_EQ(rig.Run("SET Serial Transmission=NO"), "Complete");
  }
  auto rig = Restart();
  EXPECT_EQ(rig->Run("GET Serial Transmission"), "NO");
  EXPECT_EQ(rig->Run("GET Max Interrupt Pages"), "40");
}

}  // namespace
}  // namespace pagora
