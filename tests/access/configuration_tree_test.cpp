#include "access/configuration_tree.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/configuration_items.h"
#include "access/configuration_rig.h"
#include "base/captured_messages.h"
#include "messages/message_ids.h"
#include "teletext/fake_enhanced_packet_handler.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

using testing::ConfigurationRig;

struct Step {
  const char* command;
  const char* reply;
};

// Runs the steps in order on a fresh tree; each reply must match.
void RunSteps(ConfigurationRig& rig, std::initializer_list<Step> steps, const char* name) {
  for (const Step& s : steps) {
    EXPECT_EQ(rig.Run(s.command), s.reply) << name << ": " << s.command;
  }
}

TEST(ConfigurationItemsTest, TableHasEveryEntryReachableFromMain) {
  const ConfigurationItems& items = ConfigurationItems::Get();
  ASSERT_EQ(items.Entries().size(), 106u);
  std::vector<int> seen(items.Entries().size(), 0);
  std::vector<std::size_t> todo = {ConfigurationItems::kRoot};
  while (!todo.empty()) {
    const std::size_t e = todo.back();
    todo.pop_back();
    ++seen[e];
    for (std::size_t c : items.Children(e)) todo.push_back(c);
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], 1) << "entry " << i << " " << items.Entry(i).name;
  }
}

TEST(ConfigurationTreeTest, CommandsOnAFreshSystem) {
  ConfigurationRig rig;
  RunSteps(
      rig,
      {
          {"get teletext.page lines", "7-22,320-335"},
          {"GET Page Lines", "7-22,320-335"},
          {"GET Main.Teletext.Page Lines", "7-22,320-335"},
          {"GET Lines", "7-22,320-335"},  // the first "Lines" in table order
          {"GET", "Syntax error"},
          {"GETX Teletext.Page Lines", "Syntax error"},
          {"GET Nothing.Here", "Unknown item"},
          {"GET Users.Administrator.Password", "*****"},
          {"GET Users", ""},
          {"GET Users.Administrator", ""},
          {"GET Teletext.Subpage Count", ""},
          {"GET Users.Nobody.Can Read Pages", "Unknown user"},
          {"GET Users.Administrator.Can Write Configuration", "YES"},
          {"GET Users.User.Can Write Configuration", "YES"},
          {"GET Users.Administrator.Can Write Pages", "100-899"},
          {"SET Teletext=1", "Illegal to set value for a group"},
          {"SET Generator Status.In Sync=YES", "Item is read-only"},
          {"SET Nothing.Here=1", "Unknown item"},
          {"ITEM Main:0", "System Info"},
          {"ITEM Main:1", "Transmission Statistics"},
          {"ITEM Main:2", "Teletext"},
          {"ITEM Main:9", "RAP Services"},
          {"ITEM Main:10", ""},
          {"ITEM Main:-1", ""},
          {"ITEM Users:0", "Administrator"},
          {"ITEM Users:1", "User"},
          {"ITEM Users:2", ""},
          {"ITEM Teletext.Page Lines:0", ""},
          {"ITEM Teletext.Subpage Count:0", ""},
          {"ITEM Generator Status:7", "Missing Packet Count"},
          {"TYPE Users.Administrator", "gdm"},
          {"TYPE Users.Administrator.Password", "ip"},
          {"TYPE Teletext.Subpage Count.100", "rid"},
          {"TYPE Users", "ga"},
          {"TYPE In Sync", "ri"},
          {"TYPE Main", "g"},
          {"TYPE Nothing", "?"},
          {"CHOICE Repository.Backup Method:2", "Interval"},
          {"CHOICE Repository.Backup Method:3", ""},
          {"CHOICE Repository.Backup Method:-1", ""},
          {"CHOICE Teletext.Language:1", "Danish"},
          {"CHOICE Page Lines:0", ""},
          {"DESCR Repository", "Page repository configuration"},
          {"DESCR Broadcast Service.Active", ""},
          {"DESCR Nothing", ""},
          {"DEFAULT Teletext.Page Lines", "7-22,320-335"},
          {"DEFAULT Users.Someone.Can Write Configuration", "NO"},
          {"DEFAULT Users.Someone.Password", ""},
          {"DEFAULT Status Display", "ORLEX Teletext"},
          {"GROUP Repository",
           "g\r\nPage repository configuration\r\n\r\n\r\n\r\nBackup Method,Backup Interval"},
          {"GROUP Teletext.Language",
           "i\r\nLanguage to use for displaying dates\r\nEnglish,Danish\r\nEnglish\r\n"
           "English\r\n"},
          {"GROUP Users.Administrator.Password", "ip\r\nPassword for user\r\n\r\n*****\r\n\r\n"},
          {"GROUP Users", "ga\r\nUsers access administration\r\n\r\n\r\n\r\nAdministrator,User"},
          {"GROUP Nothing", ""},
          {"GET Teletext.Subpage Count.150", "0"},
          {"GET Teletext.Subpage Count.1FF", "Illegal page number"},
          {"GET System Info.Version", "Pagorad v2.11 test"},
          {"GET Start Time", "07/08-2002 17:34:23"},
          {"GET Pages In Carrousel", "0"},
          {"GET Generator Status.Sync Lost", "No"},
          {"GET Generator Status.Missing Packet Count", "status 7"},
          {"GET Connections.Nobody.User", "Unknown group"},
      },
      "fresh");
}

TEST(ConfigurationTreeTest, GroupEscapesTheDescription) {
  ConfigurationRig rig;
  const std::string reply = rig.Run("GROUP Users.Administrator");
  EXPECT_EQ(reply.substr(0, reply.find("\r\n", 5) + 2),
            "gdm\r\nAccess privileges for users.\\r\\nIf the user name is removed, users "
            "currently logged on using this user name will be logged off. If a network "
            "connection is used, the users will be disconnected\r\n");
  EXPECT_TRUE(
      reply.ends_with("\r\nPassword,Can Write Pages,Can Read Pages,Can Delete Pages,"
                      "Can Set Page Timing For,Can Set Default Page Timing For,"
                      "Can Read Configuration,Can Write Configuration,Can Open RAP Services"))
      << reply;
}

TEST(ConfigurationTreeTest, ItemValueEdgeCases) {
  struct Case {
    const char* name;
    std::initializer_list<Step> steps;
  };
  const Case cases[] = {
      {"blanks in page lines",
       {{"SET Teletext.Page Lines=7 - 22 , 320 - 335", "Complete"},
        {"GET Teletext.Page Lines", "7-22,320-335"}}},
      {"queue size bounds",
       {{"SET Interrupt Queue Size=1", "Illegal value"},
        {"SET Interrupt Queue Size=1001", "Illegal value"},
        {"SET Interrupt Queue Size=many", "Illegal value"},
        {"GET Interrupt Queue Size", "10"},
        {"SET Interrupt Queue Size=2", "Complete"},
        {"GET Interrupt Queue Size", "2"},
        {"SET Interrupt Queue Size=1000", "Complete"},
        {"GET Interrupt Queue Size", "1000"}}},
      {"framing code",
       {{"SET Teletext.Framing Code=40   ", "Complete"},
        {"GET Teletext.Framing Code", "40"},
        {"SET Teletext.Framing Code=256", "Out of range"},
        {"SET Teletext.Framing Code=-1", "Out of range"},
        {"SET Teletext.Framing Code=abc", "Out of range"},
        {"GET Teletext.Framing Code", "40"}}},
      {"interrupt share",
       {{"SET Max Interrupt Pages=33.3333", "Complete"},
        {"GET Max Interrupt Pages", "33.3333"},
        {"SET Max Interrupt Pages=101", "Illegal value"},
        {"SET Max Interrupt Pages=-0.5", "Illegal value"},
        {"SET Max Interrupt Pages=nan", "Illegal value"},
        {"GET Max Interrupt Pages", "33.3333"},
        {"SET Max Interrupt Pages=lots", "Complete"},
        {"GET Max Interrupt Pages", "0"},
        {"SET Max OOS Pages=12.3456", "Complete"},
        {"GET Max OOS Pages", "12.3456"}}},
      {"serial switch keeps the shares",
       {{"SET Max OOS Pages=25", "Complete"},
        {"SET Row Adaptive Transmission=yes", "Complete"},
        {"SET Serial Transmission=NO", "Complete"},
        {"GET Serial Transmission", "NO"},
        {"GET Max OOS Pages", "25"},
        {"GET Row Adaptive Transmission", "YES"},
        {"SET Serial Transmission= True ", "Complete"},
        {"GET Serial Transmission", "YES"}}},
      {"initial page",
       {{"SET Initial Page=1FE", "Illegal page number"},
        {"SET Initial Page=1FF", "Complete"},
        {"GET Initial Page", "1ff"},
        {"SET Initial Page=100", "Complete"},
        {"GET Initial Page", "100"},
        {"SET Initial Page=100 1", "Complete"},
        {"GET Initial Page", "100 1"},
        {"SET Initial Page=900", "Illegal page number"},
        {"SET Initial Page=zz", "Illegal page number"},
        {"GET Initial Page", "100 1"}}},
      {"broadcast service",
       {{"SET Broadcast Service.Active=true", "Complete"},
        {"GET Broadcast Service.Active", "NO"},
        {"SET Broadcast Service.Active=yes", "Complete"},
        {"GET Broadcast Service.Active", "YES"},
        {"SET Min Interval=99", "Illegal argument"},
        {"SET Min Interval=100", "Complete"},
        {"GET Min Interval", "100"},
        {"SET Max Interval=x", "Illegal argument"},
        {"SET Network ID=4660", "Complete"},
        {"GET Network ID", "4660"},
        {"SET Status Display=Evening news and more", "Complete"},
        {"GET Status Display", "Evening news and mor"},
        {"GET Half Hour Time Offset", "Auto"},  // nothing stored: the time zone's
        {"SET Half Hour Time Offset=-3", "Complete"},
        {"GET Half Hour Time Offset", "-3"},
        {"SET Half Hour Time Offset=40", "Illegal argument"},
        {"GET Half Hour Time Offset", "-3"},
        {"SET Half Hour Time Offset=auto", "Complete"},
        {"GET Half Hour Time Offset", "Auto"},
        {"SET Half Hour Time Offset=0", "Complete"},
        {"GET Half Hour Time Offset", "0"},
        {"SET SPL1=7", "Complete"},
        {"GET SPL1", "7"},
        {"GET Broadcast Service.Active", "YES"}}},
      {"row 0 and language",
       {{"SET Row 0=/gNEWS/wP%ppp %hh:%mm", "Complete"},
        {"GET Row 0", "/gNEWS/wP%ppp %hh:%mm"},
        {"SET Row 0=0123456789012345678901234567890123456789",
         "Illegal format or too long: the header holds 32 characters, this format gives 40"},
        {"GET Row 0", "/gNEWS/wP%ppp %hh:%mm"},
        {"SET Language=danish", "Complete"},
        {"GET Language", "Danish"},
        {"SET Language=Latin", "Unknown language"},
        {"GET Language", "Danish"}}},
      {"repository",
       {{"SET Backup Method=never", "Complete"},
        {"GET Backup Method", "Never"},
        {"GET Backup Interval", "N/A"},
        {"SET Backup Method=Sometimes", "Illegal value"},
        {"SET Backup Interval=0", "Interval must be greater than 1 second"},
        {"SET Backup Method=Interval", "Complete"},
        {"SET Backup Interval=1", "Complete"},
        {"GET Backup Interval", "1"}}},
      {"generator settings",
       {{"GET Enable Inserter", "YES"},
        {"SET Generator Data Shaping=NO", "Data shaping can only be control in generator mode"},
        {"SET Enable Inserter=NO", "Complete"},
        {"GET Generator Data Shaping", "YES"},
        {"SET Generator Data Shaping=NO", "Complete"},
        {"GET Generator Data Shaping", "NO"},
        {"SET Enable Inserter=YES", "Complete"},
        {"GET Generator Data Shaping", "YES"},
        {"SET Internal Video=YES", "Complete"},
        {"GET Internal Video", "YES"},
        {"SET Auto Internal Video=TRUE", "Complete"},
        {"GET Auto Internal Video", "YES"},
        {"SET AUX Lines=5,318", "Complete"},
        {"GET AUX Lines", "5,318"},
        {"SET Blank Lines=5-9,7", "Unsupported or conflicting lines"},
        {"GET Blank Lines", ""}}},
      {"default page timing",
       {{"GET Default Page Timing.1a0.Min Transmit Time", ""},
        {"SET Default Page Timing.1a0.Min Transmit Time=5000", "Complete"},
        {"GET Default Page Timing.1A0.Min Transmit Time", "5000"},
        {"ITEM Default Page Timing:0", "1a0"},
        {"SET Default Page Timing.1a0.Min Transmit Time=", "Complete"},
        {"ITEM Default Page Timing:0", ""},
        {"GET Default Page Timing.8FF.Min Transmit Time", "Illegal page number"},
        {"SET Default Page Timing.0FF.Max Transmit Time=1", "Illegal page number"},
        {"GET Min Transmit Time", "Internal error"},
        {"ADD Default Page Timing.1FF", "Illegal page number"},
        {"ADD Default Page Timing", "Unknown item"},
        {"ADD Default Page Timing.2B0", "Complete"},
        {"GET Default Page Timing.2b0.Min Transmit Time", "10000"},
        {"GET Default Page Timing.2b0.Max Transmit Time", ""},
        {"GET Default Page Timing.2b0.Default Min Subpage Time", "10000"},
        {"REMOVE Default Page Timing.2B0", "Complete"},
        {"GET Default Page Timing.2b0.Min Transmit Time", ""},
        {"REMOVE Teletext", "Unknown item"}}},
      {"users",
       {{"ADD Users.Editor", "Complete"},
        {"ADD Users.editor", "User name already exists"},
        {"GET Users.Editor.Can Write Pages", "100-8fe"},
        {"GET Users.Editor.Can Write Configuration", "NO"},
        {"GET Users.Editor.Can Read Configuration", "YES"},
        {"SET Users.Editor.Can Write Pages=310-319,330", "Complete"},
        {"GET Users.Editor.Can Write Pages", "310-319,330"},
        {"ITEM Users:2", "Editor"},
        {"REMOVE Users.Editor", "Complete"},
        {"REMOVE Users.Editor", "Unknown user"},
        {"ITEM Users:2", ""}}},
      {"raw packet services without a handler",
       {{"ADD RAP Services.Subtitles", "Unable to add RAP service Subtitles"},
        {"GET RAP Services.Subtitles.Lines", "Unknow service"},
        {"SET RAP Services.Subtitles.Lines=23", "Unable to add RAP service Subtitles"},
        {"REMOVE RAP Services.Subtitles", "Could not remove RAP service 'Subtitles'"},
        {"ITEM RAP Services:0", ""}}},
  };
  for (const Case& c : cases) {
    ConfigurationRig rig;
    RunSteps(rig, c.steps, c.name);
  }
}

TEST(ConfigurationTreeTest, SubpageCountListsTheCarouselPages) {
  ConfigurationRig rig;
  MultiTTXTransmitPage set;
  TTXTransmitPage page;
  page.SetPageNumber(0x150);
  set.Append(page);
  set.Append(page);
  ASSERT_TRUE(rig.carousel.Lock());
  ASSERT_EQ(rig.carousel.WritePageSet(set, 0x150), TTXCarrousel::kDone);
  ASSERT_EQ(rig.carousel.WritePageSet(set, 0x1A0), TTXCarrousel::kDone);
  rig.carousel.Commit();
  RunSteps(rig,
           {{"GET Teletext.Subpage Count.150", "2"},
            {"GET Pages In Carrousel", "2"},
            {"ITEM Teletext.Subpage Count:0", "150"},
            {"ITEM Teletext.Subpage Count:1", "1a0"},
            {"ITEM Teletext.Subpage Count:2", ""},
            {"GROUP Teletext.Subpage Count",
             "g\r\nSubpage count for pages in carrousel\r\n\r\n\r\n\r\n150,1a0"},
            {"SET Teletext.Subpage Count.150=3", "Item is read-only"},
            {"ADD Teletext.Subpage Count.160", "Item is read-only"}},
           "subpages");
}

TEST(ConfigurationTreeTest, ConnectionsByNameWithConnectTimeAndUser) {
  ConfigurationRig rig;
  const std::uint32_t now = rig.clock.TickCount();
  rig.connections.list = {{"Link1", now, "Editor"}, {"127.0.0.1:4711", now, ""}};
  rig.clock.Advance((27 * 3600 + 5 * 60 + 9) * 1000 + 999);
  RunSteps(rig,
           {{"GET Connections.link1.Connect Time", "27:05:09"},
            {"GET Connections.Link1.User", "Editor"},
            {"TYPE Connections.Link1", "gd"},
            {"SET Connections.Link1.User=x", "Item is read-only"},
            // The points of an address split the path: it names no connection.
            {"GET Connections.127.0.0.1:4711.User", "Unknown item"},
            {"ITEM Connections:1", "127.0.0.1:4711"},
            {"GROUP Connections",
             "g\r\nStatus for current connections\r\n\r\n\r\n\r\nLink1,127.0.0.1:4711"}},
           "connections");
}

// --- Rights and logging -------------------------------------------------------------------

const char* const kEveryKind[] = {
    "GET Teletext.Page Lines",
    "SET Teletext.Framing Code=40",
    "ITEM Main:1",
    "ADD Users.Editor",
    "REMOVE Users.User",
    "DESCR Repository",
    "DEFAULT Teletext.Page Lines",
    "CHOICE Repository.Backup Method:2",
    "TYPE Users.Administrator",
    "GROUP Repository",
    "SET Users.User.Password=secret",
};

TEST(ConfigurationTreeTest, ReadOnlyUserMayNotChangeAndUserWithoutRightsMayDoNothing) {
  ConfigurationRig reference;
  ConfigurationRig rig;
  UserRecord reader("Reader");
  reader.SetFlag(UserRecord::kMayReadConfiguration, true);
  UserRecord nobody("Nobody");
  for (const char* command : kEveryKind) {
    const std::string keyword = std::string(command).substr(0, std::string(command).find(' '));
    const bool changes = keyword == "SET" || keyword == "ADD" || keyword == "REMOVE";
    const std::string expected = changes ? "Write access denied" : reference.Run(command);
    EXPECT_EQ(rig.Run(command, &reader), expected) << command;
    EXPECT_EQ(rig.Run(command, &nobody), "Access denied") << command;
  }
  // Nothing was changed by the refused commands.
  EXPECT_EQ(rig.Run("GET Teletext.Framing Code"), "39");
  EXPECT_EQ(rig.Run("ITEM Users:1"), "User");
  EXPECT_EQ(rig.Run("ITEM Users:2"), "");
}

TEST(ConfigurationTreeTest, ChangesByAUserAreLoggedWithHiddenValuesMasked) {
  testing::CapturedMessages messages;
  ConfigurationRig rig;
  const UserRecord& admin = rig.users.user(0);
  EXPECT_EQ(rig.Run("ADD Users.Editor", &admin), "Complete");
  EXPECT_EQ(rig.Run("set users.editor.password = topsecret ", &admin), "Complete");
  EXPECT_EQ(rig.Run("GET Users.Editor.Password", &admin), "*****");
  EXPECT_EQ(rig.Run("SET Teletext.Framing Code=41", &admin), "Complete");
  EXPECT_EQ(rig.Run("SET Teletext.Framing Code=400", &admin), "Out of range");
  EXPECT_EQ(rig.Run("ADD Users.Editor", &admin), "User name already exists");
  EXPECT_EQ(rig.Run("REMOVE Users.Ghost", &admin), "Unknown user");
  EXPECT_EQ(rig.Run("SET Teletext.Framing Code=42"), "Complete");  // no user: not logged
  using Args = std::vector<std::string>;
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigCommandExecuted),
            (std::vector<Args>{{"ADD Users.Editor", "Administrator"},
                               {"SET users.editor.password=*****", "Administrator"},
                               {"SET Teletext.Framing Code=41", "Administrator"},
                               {"ADD Users.Editor", "Administrator"},
                               {"REMOVE Users.Ghost", "Administrator"}}));
  // The clear password reached the user database, enciphered.
  EXPECT_EQ(rig.users.CheckLogon("Editor", "topsecret").code, 0u);
  EXPECT_EQ(rig.tree->MaskedCommandText("SET Users.Editor.Password=topsecret"),
            "SET Users.Editor.Password=*****");
  EXPECT_EQ(rig.tree->MaskedCommandText("SET Password=topsecret"), "SET Password=*****");
  EXPECT_EQ(rig.tree->MaskedCommandText("set teletext.row 0 = P%ppp"), "SET teletext.row 0=P%ppp");
  EXPECT_EQ(rig.tree->MaskedCommandText("nonsense"), "nonsense");
}

TEST(ConfigurationTreeTest, PageTimingNeedsTheUsersDefaultTimingRight) {
  ConfigurationRig rig;
  UserRecord editor("Editor");
  editor.SetFlag(UserRecord::kMayWriteConfiguration, true);
  editor.can_set_default_page_timing_for = UserRecord::ParsePageRanges("300-3ff");
  RunSteps(rig, {{"ADD Default Page Timing.310", "Complete"}}, "setup");
  EXPECT_EQ(rig.Run("ADD Default Page Timing.200", &editor),
            "Access denied. Can't add page timing for this page");
  EXPECT_EQ(rig.Run("SET Default Page Timing.200.Min Transmit Time=1", &editor),
            "Access denied. Can't change page timing");
  EXPECT_EQ(rig.Run("REMOVE Default Page Timing.200", &editor),
            "Access denied. Can't remove page timing for this page");
  EXPECT_EQ(rig.Run("SET Default Page Timing.310.Max Transmit Time=20000", &editor), "Complete");
  EXPECT_EQ(rig.Run("GET Default Page Timing.310.Max Transmit Time", &editor), "20000");
  // A busy carousel is not waited for.
  ASSERT_TRUE(rig.carousel.Lock());
  EXPECT_EQ(rig.Run("SET Default Page Timing.310.Max Transmit Time=1"), "Unable to change timing");
  rig.carousel.Abort();
  EXPECT_EQ(rig.Run("GET Default Page Timing.310.Max Transmit Time"), "20000");
}

TEST(ConfigurationTreeTest, AUserMayRemoveItself) {
  // The communication manager's part: the connections of the user let go of its record.
  struct Notify final : UserDatabase::UserNotify {
    void UserRemoving(const UserRecord& user) override { removed.push_back(user.name); }
    std::vector<std::string> removed;
  };
  testing::CapturedMessages messages;
  Notify notify;
  for (const char* command : {"REMOVE Users.User", "REMOVE Main.Users.User"}) {
    ConfigurationRig other;
    other.users.SetNotify(&notify);
    const UserRecord* self = &other.users.user(1);
    EXPECT_EQ(other.Run(command, self), "Complete") << command;
    EXPECT_FALSE(other.users.FindUser("User")) << command;
  }
  EXPECT_EQ(notify.removed, (std::vector<std::string>{"User", "User"}));
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigCommandExecuted),
            (std::vector<std::vector<std::string>>{{"REMOVE Users.User", "User"},
                                                   {"REMOVE Main.Users.User", "User"}}));
}

TEST(ConfigurationTreeTest, InstancesNeedANonEmptyName) {
  ConfigurationRig rig;
  rig.groups->rap_services.SetServiceFactory([](std::string_view name, std::size_t) {
    return std::make_unique<testing::FakeEnhancedPacketHandler>(std::string(name), false,
                                                               Sequence{});
  });
  const UserRecord& admin = rig.users.user(0);
  for (const char* command :
       {"ADD Users.", "ADD Users.   ", "ADD Users.\t", "ADD Main.Users.", "ADD RAP Services.",
        "ADD Default Page Timing. ", "SET Users..Can Read Pages=100",
        "SET RAP Services..Lines=23", "SET Users. .Password=x"}) {
    EXPECT_EQ(rig.Run(command, &admin), ConfigurationTree::kEmptyName) << command;
  }
  EXPECT_EQ(rig.users.size(), 2u);
  EXPECT_EQ(rig.Run("ITEM RAP Services:0"), "");
  // A user added afterwards is listed.
  ASSERT_EQ(rig.Run("ADD Users.Editor", &admin), "Complete");
  const std::string group = rig.Run("GROUP Users");
  EXPECT_EQ(group.substr(group.rfind("\r\n") + 2), "Administrator,User,Editor");
}

TEST(ConfigurationTreeTest, PasswordsAreMaskedUnderAnySpellingAndNeedAnEqualsSign) {
  struct Case {
    const char* command;
    const char* logged;
  };
  const Case cases[] = {
      {"SET Users.X.Password=secret", "SET Users.X.Password=*****"},
      {"set users.x.PASSWORD = secret ", "SET users.x.PASSWORD=*****"},
      {"SET Users.X.Pasword=secret", "SET Users.X.Pasword=*****"},
      {"SET Users.X.Passwort=secret", "SET Users.X.Passwort=*****"},
      {"SET Users.X.Pass word=secret", "SET Users.X.Pass word=*****"},
      {"SET Users.X.Password secret", "SET Users.X.Password=*****"},
      {"SET Users.X.Pasword  my secret", "SET Users.X.Pasword=*****"},
      {"SET Users.X.Password", "SET Users.X.Password=*****"},
      // Items that exist and are not hidden keep their values, "=" or not.
      {"SET Teletext.Framing Code=40", "SET Teletext.Framing Code=40"},
      {"SET Users.X.Can Read Pages=100", "SET Users.X.Can Read Pages=100"},
      {"SET Teletext.Row 0", "SET Teletext.Row 0="},
      {"GET Users.X.Pasword secret", "GET Users.X.Pasword secret"},
  };
  ConfigurationRig rig;
  for (const Case& c : cases) {
    EXPECT_EQ(rig.tree->MaskedCommandText(c.command), c.logged) << c.command;
  }

  // A password SET without "=" changes nothing; "=" alone empties the password.
  testing::CapturedMessages messages;
  const UserRecord& admin = rig.users.user(0);
  EXPECT_EQ(rig.Run("SET Users.User.Password", &admin), ConfigurationTree::kValueMissing);
  EXPECT_EQ(rig.Run("SET Users.User.Password   ", &admin), ConfigurationTree::kValueMissing);
  EXPECT_EQ(rig.users.CheckLogon("User", "secret").code, 0u);
  EXPECT_EQ(rig.Run("SET Users.User.Password=", &admin), "Complete");
  EXPECT_EQ(rig.users.CheckLogon("User", "").code, 0u);
  EXPECT_EQ(messages.ArgumentsOf(msg::kConfigCommandExecuted),
            (std::vector<std::vector<std::string>>{{"SET Users.User.Password=*****",
                                                    "Administrator"}}));
}

}  // namespace
}  // namespace pagora
