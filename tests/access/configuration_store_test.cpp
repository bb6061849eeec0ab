#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "access/configuration_rig.h"
#include "access/configuration_tree.h"
#include "base/captured_messages.h"
#include "base/ini_file.h"
#include "base/text.h"
#include "messages/message_ids.h"
#include "platform/file_size_limit.h"
#include "platform/scratch_directory.h"
#include "teletext/fake_enhanced_packet_handler.h"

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
                 "[Nowhere]\nThing=1\n"
                 // A link's own section whose name is that of a group.
                 "[Subtitles]\nAddress=127.0.0.1\nPort=5570\nPage=888\n");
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
  const std::string missing = "No such file or directory (100.1000)";
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigReadFailed),
            (std::vector<std::vector<std::string>>{{dir_ / "missing.ini", missing}}));
  // Later changes cannot be stored, but they are made, and the reply says so.
  EXPECT_EQ(rig.Run("SET Framing Code=50"),
            std::string(ConfigurationTree::kNotStored) + missing +
                std::string(ConfigurationTree::kStoredLater));
  EXPECT_EQ(rig.Run("GET Framing Code"), "50");
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigWriteFailed),
            (std::vector<std::vector<std::string>>{{dir_ / "missing.ini", missing}}));
  EXPECT_FALSE(fs::exists(dir_ / "missing.ini"));
  // A value the file cannot hold is not written.
  ConfigurationRig other;
  other.tree->LoadStoredValues(File());
  EXPECT_EQ(other.Run("SET Users.Ed]itor.Can Read Pages=100"), ConfigurationTree::kNotStorable);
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

// A disk that refuses every write with the given errno while `full` is set, and writes
// through IniFile::Save otherwise.
struct FailingDisk {
  ConfigurationFileSaver Saver() {
    return [this](const IniFile& ini, const std::string& file, IniError& error) {
      ++attempts;
      if (!full) return ini.Save(file, error);
      error.Clear();
      error.Set(IniError::kCannotOpen);
      error.system_error = error_number;
      return false;
    };
  }
  bool full = true;
  int error_number = ENOSPC;
  int attempts = 0;
};

TEST_F(ConfigurationStoreTest, ChangesTheDiskRefusesStayInForceAndAreStoredLater) {
  testing::CapturedMessages messages;
  const std::string reason = "No space left on device (100.1000)";
  const std::string not_stored = std::string(ConfigurationTree::kNotStored) + reason +
                                 std::string(ConfigurationTree::kStoredLater);
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    FailingDisk disk;
    rig.tree->SetFileSaver(disk.Saver());
    const std::string before = dir_.ReadFile("pagorad.ini");
    EXPECT_EQ(rig.Run("SET Framing Code=40"), not_stored);
    EXPECT_EQ(rig.Run("ADD Users.Editor"), not_stored);
    EXPECT_EQ(rig.Run("SET Framing Code=41"), not_stored);
    // In force although not stored; the reason is logged once, in words.
    EXPECT_EQ(rig.Run("GET Framing Code"), "41");
    EXPECT_EQ(rig.Run("GET Users.Editor.Can Write Pages"), "100-8fe");
    EXPECT_EQ(messages.ArgumentsOf(msg::kConfigWriteFailed),
              (std::vector<std::vector<std::string>>{{File(), reason}}));
    EXPECT_TRUE(rig.tree->HasPendingChanges());
    EXPECT_EQ(dir_.ReadFile("pagorad.ini"), before);

    // The main loop tries again only after the retry period.
    const int attempts = disk.attempts;
    rig.tree->TimeSlice();
    EXPECT_EQ(disk.attempts, attempts);
    rig.clock.Advance(ConfigurationTree::kStoreRetryMs);
    rig.tree->TimeSlice();
    EXPECT_EQ(disk.attempts, attempts + 1);
    EXPECT_EQ(messages.Count(msg::kConfigWriteFailed), 1);

    disk.full = false;
    rig.tree->TimeSlice();  // not due yet
    EXPECT_TRUE(rig.tree->HasPendingChanges());
    rig.clock.Advance(ConfigurationTree::kStoreRetryMs);
    rig.tree->TimeSlice();
    EXPECT_FALSE(rig.tree->HasPendingChanges());
    EXPECT_EQ(messages.ArgumentsOf(msg::kConfigStoredAgain),
              (std::vector<std::vector<std::string>>{{File()}}));
    EXPECT_EQ(Stored("Teletext", "Framing Code"), "41");
    EXPECT_EQ(rig.Run("SET Framing Code=42"), "Complete");
  }
  auto restarted = Restart();
  EXPECT_EQ(restarted->Run("GET Framing Code"), "42");
  EXPECT_EQ(restarted->Run("GET Users.Editor.Can Read Configuration"), "YES");
}

TEST_F(ConfigurationStoreTest, ChangesNotYetStoredAreWrittenAtShutdownAndByTheNextChange) {
  // At shutdown.
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    FailingDisk disk;
    rig.tree->SetFileSaver(disk.Saver());
    ASSERT_NE(rig.Run("SET Teletext.Row 0=P%ppp shutdown"), "Complete");
    EXPECT_FALSE(rig.tree->StorePending());
    disk.full = false;
    EXPECT_TRUE(rig.tree->StorePending());
  }
  EXPECT_EQ(Restart()->Run("GET Row 0"), "P%ppp shutdown");
  // With the next change that can be stored: a removal after the refused SETs wins.
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    FailingDisk disk;
    rig.tree->SetFileSaver(disk.Saver());
    ASSERT_NE(rig.Run("SET Users.Editor.Can Write Pages=200"), "Complete");
    ASSERT_NE(rig.Run("SET Users.Editor.Can Read Pages=200"), "Complete");
    ASSERT_NE(rig.Run("REMOVE Users.Editor"), "Complete");
    disk.full = false;
    EXPECT_EQ(rig.Run("SET Backup Interval=30"), "Complete");
    EXPECT_FALSE(rig.tree->HasPendingChanges());
  }
  auto restarted = Restart();
  EXPECT_EQ(restarted->Run("GET Users.Editor.Can Write Pages"), "Unknown user");
  EXPECT_EQ(restarted->Run("GET Repository.Backup Interval"), "N/A");  // "On Changes"
  EXPECT_EQ(Stored("Repository", "Backup Interval"), "30");
}

// The real write path: a file size limit makes the temporary file's write fail half-way.
TEST_F(ConfigurationStoreTest, AWriteThatFailsOnDiskNamesTheSystemsReason) {
  testing::CapturedMessages messages;
  ConfigurationRig rig;
  rig.tree->LoadStoredValues(File());
  const std::string before = dir_.ReadFile("pagorad.ini");
  {
    FileSizeLimit limit(16);
    EXPECT_EQ(rig.Run("SET Framing Code=44"),
              std::string(ConfigurationTree::kNotStored) + "File too large (100.1000)" +
                  std::string(ConfigurationTree::kStoredLater));
  }
  EXPECT_EQ(dir_.ReadFile("pagorad.ini"), before);
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigWriteFailed),
            (std::vector<std::vector<std::string>>{{File(), "File too large (100.1000)"}}));
  EXPECT_TRUE(rig.tree->StorePending());
  EXPECT_EQ(Stored("Teletext", "Framing Code"), "44");
}

// Commands spelling names in other letter cases, or through other paths, reach the one
// stored section; what the restarted system reads back shows it.
TEST_F(ConfigurationStoreTest, NamesReachTheirStoredSectionInAnyLetterCase) {
  struct Case {
    std::vector<const char*> commands;
    const char* check;
    const char* expected;
  };
  const Case cases[] = {
      {{"ADD Users.Bob", "SET users.bob.Can Write Configuration=NO", "REMOVE Users.Bob"},
       "GET Users.Bob.Can Read Pages", "Unknown user"},
      {{"ADD Users.Carol", "REMOVE Main.Users.Carol"}, "GET Users.Carol.Can Read Pages",
       "Unknown user"},
      {{"ADD Default Page Timing.1a0", "REMOVE Default Page Timing.1A0"},
       "ITEM Default Page Timing:0", ""},
      {{"SET Default Page Timing.1a0.Max Transmit Time=500",
        "SET default page timing.1A0.max transmit time=600"},
       "GET Default Page Timing.1a0.Max Transmit Time", "600"},
      {{"SET teletext.framing code=41", "SET TELETEXT.Framing Code=42"}, "GET Framing Code", "42"},
      {{"ADD Users.Dan", "SET USERS.DAN.can read pages=300", "SET Main.Users.dan.Can Read Pages=301"},
       "GET Users.Dan.Can Read Pages", "301"},
  };
  for (const Case& c : cases) {
    SetUp();
    {
      ConfigurationRig rig;
      rig.tree->LoadStoredValues(File());
      for (const char* command : c.commands) ASSERT_EQ(rig.Run(command), "Complete") << command;
    }
    EXPECT_EQ(Restart()->Run(c.check), c.expected) << c.commands.back();
    // Each key is stored once.
    IniFile ini;
    IniError error;
    ASSERT_TRUE(ini.Load(File(), error));
    for (std::size_t i = 0; i < ini.entries().size(); ++i) {
      for (std::size_t j = i + 1; j < ini.entries().size(); ++j) {
        const IniEntry& a = ini.entries()[i];
        const IniEntry& b = ini.entries()[j];
        if (a.kind == IniEntryKind::kSection && b.kind == IniEntryKind::kSection) {
          EXPECT_FALSE(EqualsIgnoringCase(a.name, b.name)) << a.name << " / " << b.name;
        }
      }
    }
  }
}

TEST_F(ConfigurationStoreTest, APasswordChangedUnderAnotherSpellingSurvivesTheRestart) {
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run("ADD Users.Ed"), "Complete");
    ASSERT_EQ(rig.Run("SET Users.Ed.Password=first one"), "Complete");
    ASSERT_EQ(rig.Run("SET users.ed.Password=second one"), "Complete");
    ASSERT_EQ(rig.Run("SET USERS.ED.PASSWORD=third one"), "Complete");
  }
  auto restarted = Restart();
  EXPECT_EQ(restarted->users.CheckLogon("Ed", "third one").code, 0u);
  EXPECT_NE(restarted->users.CheckLogon("Ed", "first one").code, 0u);
}

TEST_F(ConfigurationStoreTest, ARefusedCommandChangesNothingStored) {
  struct Case {
    const char* command;
    bool as_user;  // as "User", who may not set default page timings
    const char* reply;
  };
  const Case cases[] = {
      {"REMOVE Default Page Timing.1A0", true,
       "Access denied. Can't remove page timing for this page"},
      {"ADD Default Page Timing.1B0", true, "Access denied. Can't add page timing for this page"},
      {"SET Default Page Timing.1a0.Min Transmit Time=1", true,
       "Access denied. Can't change page timing"},
      {"REMOVE Users.editor", false, "Unknown user"},
      {"REMOVE RAP Services.Editor", false, "Could not remove RAP service 'Editor'"},
      {"SET Users.Editor.Password", false, ConfigurationTree::kValueMissing.data()},
      {"ADD Users.", false, ConfigurationTree::kEmptyName.data()},
  };
  for (const Case& c : cases) {
    SetUp();
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run("ADD Default Page Timing.1a0"), "Complete");
    ASSERT_EQ(rig.Run("ADD Users.Editor"), "Complete");
    ASSERT_EQ(rig.Run("SET Users.Editor.Password=kept"), "Complete");
    const std::string before = dir_.ReadFile("pagorad.ini");
    const UserRecord* user = c.as_user ? &rig.users.user(1) : nullptr;
    EXPECT_EQ(rig.Run(c.command, user), c.reply) << c.command;
    EXPECT_EQ(dir_.ReadFile("pagorad.ini"), before) << c.command;
    auto restarted = Restart();
    EXPECT_EQ(restarted->Run("GET Default Page Timing.1a0.Min Transmit Time"), "10000");
    EXPECT_EQ(restarted->users.CheckLogon("Editor", "kept").code, 0u) << c.command;
  }
}

TEST_F(ConfigurationStoreTest, AStoredChangeWinsOverAnIncludedFile) {
  dir_.WriteFile("shared.ini",
                 "[Teletext]\nFraming Code=41\nRow 0=shared\n[Users.Editor]\n"
                 "Can Write Pages=100\nCan Read Configuration=YES\n");
  dir_.WriteFile("pagorad.ini",
                 "[Teletext]\nFraming Code=40\n#include \"" + std::string(dir_ / "shared.ini") +
                     "\"\n[System]\nmsSleep=5\n");
  const std::string shared = dir_.ReadFile("shared.ini");
  {
    ConfigurationRig rig;
    rig.tree->LoadStoredValues(File());
    ASSERT_EQ(rig.Run("GET Framing Code"), "41");
    ASSERT_EQ(rig.Run("SET Framing Code=45"), "Complete");
    ASSERT_EQ(rig.Run("SET users.editor.Can Write Pages=200"), "Complete");
    ASSERT_EQ(rig.Run("SET Teletext.Language=Danish"), "Complete");
  }
  auto restarted = Restart();
  EXPECT_EQ(restarted->Run("GET Framing Code"), "45");
  EXPECT_EQ(restarted->Run("GET Users.Editor.Can Write Pages"), "200");
  EXPECT_EQ(restarted->Run("GET Language"), "Danish");
  EXPECT_EQ(restarted->Run("GET Row 0"), "shared");
  EXPECT_EQ(dir_.ReadFile("shared.ini"), shared);
  EXPECT_EQ(Stored("System", "msSleep"), "5");
}

TEST_F(ConfigurationStoreTest, RapServicesAreReplayedAfterThePageLinesWhateverTheFileOrder) {
  // Line 20 is a page line until the [Teletext] section, later in the file, narrows them.
  dir_.WriteFile("pagorad.ini",
                 "[RAP Services.Subtitles]\nShare Page Lines=NO\nLines=20\n"
                 "[Teletext]\nPage Lines=7-19,320-335\n");
  testing::CapturedMessages messages;
  ConfigurationRig rig;
  rig.groups->rap_services.SetServiceFactory([](std::string_view name, std::size_t) {
    return std::make_unique<testing::FakeEnhancedPacketHandler>(std::string(name), false,
                                                               Sequence{});
  });
  rig.tree->LoadStoredValues(File());
  EXPECT_EQ(messages.Count(msg::kConfigureFailed), 0);
  EXPECT_EQ(rig.Run("GET Page Lines"), "7-19,320-335");
  EXPECT_EQ(rig.Run("GET RAP Services.Subtitles.Lines"), "20");
}

// A group in the place of "Teletext" that answers as a test tells it: what the tree
// does with a change follows the reply's status, whatever its text says.
class ScriptedGroup final : public ConfigurationGroup {
 public:
  explicit ScriptedGroup(ConfigurationReply reply) : answer(std::move(reply)) {}
  ConfigurationReply Get(std::uint32_t, ConfigurationPath) override {
    return ConfigurationReply::Value(value);
  }
  ConfigurationReply Set(std::uint32_t, ConfigurationPath, std::string_view v,
                         const ConfigurationCaller&) override {
    if (answer.IsComplete()) value = std::string(v);
    return answer;
  }

  ConfigurationReply answer;
  std::string value = "39";
};

TEST_F(ConfigurationStoreTest, TheGroupsStatusAloneDecidesWhatIsStoredAndLogged) {
  struct Case {
    const char* name;
    ConfigurationReply answer;
    bool stored;
  };
  const Case cases[] = {
      {"complete", ConfigurationReply::Complete(), true},
      {"complete in other words", {ConfigurationStatus::kComplete, "Done"}, true},
      {"refused in the words of a success", ConfigurationReply::Refused("Complete"), false},
      {"no item", ConfigurationReply::UnknownItem(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.WriteFile("pagorad.ini", "[System]\nmsSleep=5\n");
    auto rig = Restart();
    ScriptedGroup group(c.answer);
    rig->tree->SetGroup(ConfigurationHandler::kTeletext, &group);
    testing::CapturedMessages messages;
    const UserRecord& admin = rig->users.user(0);
    const ConfigurationReply reply = rig->tree->Run("SET Teletext.Framing Code=41", &admin);
    EXPECT_EQ(reply.status, c.answer.status);
    EXPECT_EQ(reply.text, c.answer.text);
    EXPECT_EQ(Stored("Teletext", "Framing Code"),
              c.stored ? std::optional<std::string>("41") : std::nullopt);
    EXPECT_EQ(messages.Count(msg::kConfigCommandExecuted), c.stored ? 1 : 0);
  }
}

TEST_F(ConfigurationStoreTest, AtStartUpARefusalIsReportedWhateverItsText) {
  dir_.WriteFile("pagorad.ini", "[Teletext]\nFraming Code=41\n");
  struct Case {
    const char* name;
    ConfigurationReply answer;
    int reported;
  };
  const Case cases[] = {
      {"complete", ConfigurationReply::Complete(), 0},
      {"refused in the words of an unknown item", ConfigurationReply::Refused("Unknown item"), 1},
      {"no item", ConfigurationReply::NotAnItem("Out of range"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigurationRig rig;
    ScriptedGroup group(c.answer);
    rig.tree->SetGroup(ConfigurationHandler::kTeletext, &group);
    testing::CapturedMessages messages;
    rig.tree->LoadStoredValues(File());
    EXPECT_EQ(messages.Count(msg::kConfigureFailed), c.reported);
  }
}

TEST_F(ConfigurationStoreTest, AHandlerWithoutAGroupIsAnUnknownGroup) {
  ConfigurationRig rig;
  rig.tree->SetGroup(ConfigurationHandler::kBroadcastService, nullptr);
  const ConfigurationReply get = rig.tree->Run("GET Broadcast Service.SPL1", nullptr);
  EXPECT_EQ(get.status, ConfigurationStatus::kNotAnItem);
  EXPECT_EQ(get.text, "Unknown group");
  EXPECT_EQ(rig.Run("SET Broadcast Service.SPL1=3"), "Unknown group");
  rig.tree->SetInstances(ConfigurationHandler::kRapService, nullptr);
  EXPECT_EQ(rig.Run("ADD RAP Services.Data"), "Unknown group");
  EXPECT_EQ(rig.Run("ITEM RAP Services:0"), "");
}

}  // namespace
}  // namespace pagora
