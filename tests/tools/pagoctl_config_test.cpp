// pagoctl's configuration sub-commands against an in-process server on loopback that
// runs a real configuration tree (over a carousel, users and a VBI manager) for the
// Generic commands, or answers them from a small table: what pagoctl asks, what it
// prints, and its exit codes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "access/configuration_rig.h"
#include "access/user_record.h"
#include "fake_roz_server.h"
#include "platform/scratch_directory.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"
#include "tools/pagoctl/pagoctl_run.h"

namespace pagora {
namespace {

class PagoctlConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Listening());
    server_.generic = [this](const std::string& text) {
      if (!table_.empty()) {
        const auto found = table_.find(text);
        return found == table_.end() ? std::string("Unknown item") : found->second;
      }
      return rig_.Run(text, user_);
    };
  }

  // Runs pagoctl as "editor"; PAGORA_NEW_PASSWORD is `new_password_` when it is set.
  int Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"pagoctl", "-p", std::to_string(server_.Port()), "-u",
                                     "editor"};
    full.insert(full.end(), args.begin(), args.end());
    PagoctlOptions options;
    const ParseOutcome parsed = ParsePagoctlArguments(full, options);
    EXPECT_TRUE(parsed.run) << parsed.text;
    if (!parsed.run) return parsed.exit_code;
    server_.received.clear();
    out_.str("");
    err_.str("");
    PagoctlContext context{out_, err_, {}, [this] { server_.Poll(); }, {}};
    context.passwords.environment = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PAGORA_PASSWORD") return "secret";
      if (std::string(name) == "PAGORA_NEW_PASSWORD") return new_password_;
      return std::nullopt;
    };
    context.passwords.prompt = [](std::string_view, std::string&) { return false; };
    return RunPagoctl(options, context);
  }

  // The configuration commands that went out.
  std::vector<std::string> Commands() const {
    std::vector<std::string> texts;
    for (const ReceivedCommand& r : server_.received) {
      if (r.summary.rfind("Generic ", 0) == 0) texts.push_back(r.text);
    }
    return texts;
  }

  void PutPages(std::initializer_list<std::pair<std::uint32_t, int>> pages) {
    ASSERT_TRUE(rig_.carousel.Lock());
    for (const auto& [number, count] : pages) {
      MultiTTXTransmitPage set;
      TTXTransmitPage page;
      page.SetPageNumber(number);
      for (int i = 0; i < count; ++i) set.Append(page);
      ASSERT_EQ(rig_.carousel.WritePageSet(set, number), TTXCarrousel::kDone);
    }
    rig_.carousel.Commit();
  }

  FakeRozServer server_;
  testing::ConfigurationRig rig_;
  const UserRecord* user_ = &rig_.users.user(0);  // Administrator
  std::map<std::string, std::string> table_;      // when not empty: the answers instead
  std::optional<std::string> new_password_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(PagoctlConfigTest, GetAndSetPrintTheReplyAndJudgeIt) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
    std::string printed;
    int exit_code;
  };
  const Case cases[] = {
      {{"get", "Teletext.Page Lines"}, "GET Teletext.Page Lines", "7-22,320-335", 0},
      {{"get", "Page Lines"}, "GET Page Lines", "7-22,320-335", 0},
      {{"get", "Users.Administrator.Password"}, "GET Users.Administrator.Password", "*****", 0},
      {{"get", "Nothing.Here"}, "GET Nothing.Here", "Unknown item", 1},
      {{"get", "Users.Nobody.Can Read Pages"},
       "GET Users.Nobody.Can Read Pages",
       "Unknown user",
       1},
      {{"get", "Teletext.Subpage Count.1FF"},
       "GET Teletext.Subpage Count.1FF",
       "Illegal page number",
       1},
      {{"set", "Teletext.Framing Code=40"}, "SET Teletext.Framing Code=40", "Complete", 0},
      {{"set", "Teletext.Framing Code=300"}, "SET Teletext.Framing Code=300", "Out of range", 1},
      {{"set", "Teletext.Language=Klingon"},
       "SET Teletext.Language=Klingon",
       "Unknown language",
       1},
      {{"set", "Generator Status.In Sync=YES"},
       "SET Generator Status.In Sync=YES",
       "Item is read-only",
       1},
      {{"set", "Teletext=1"}, "SET Teletext=1", "Illegal to set value for a group", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), c.exit_code) << c.sent << err_.str();
    EXPECT_EQ(Commands(), std::vector<std::string>{c.sent});
    EXPECT_EQ(out_.str(), c.printed + "\n") << c.sent;
  }
  // The accepted value is in force, the refused one changed nothing.
  EXPECT_EQ(rig_.Run("GET Teletext.Framing Code"), "40");
}

TEST_F(PagoctlConfigTest, SetOfARowZeroFormatReachesTheHeaderGenerator) {
  EXPECT_EQ(Run({"set", "Teletext.Row 0=P%ppp %hh:%mm:%ss"}), 0) << err_.str();
  EXPECT_EQ(rig_.Run("GET Teletext.Row 0"), "P%ppp %hh:%mm:%ss");
}

TEST_F(PagoctlConfigTest, TreeOfAGroupShowsTypesValuesChoicesAndDescriptions) {
  EXPECT_EQ(Run({"tree", "Repository"}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "Repository [g]  # Page repository configuration\n"
            "  Backup Method [i] = " +
                rig_.Run("GET Backup Method") +
                " (Never/On Changes/Interval)  # Method used for making a backup of the "
                "carrousel\n"
                "  Backup Interval [i] = " +
                rig_.Run("GET Backup Interval") +
                "  # Interval between making a disk backup of updated page in seconds. Only "
                "used if Backup Method is Interval\n");
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"GROUP Repository", "ITEM Repository:0", "ITEM Repository:1",
                                      "ITEM Repository:2", "GROUP Repository.Backup Method",
                                      "GROUP Repository.Backup Interval"}));
}

TEST_F(PagoctlConfigTest, TreeWalksEveryEntryAndTheInstancesOfEachGroup) {
  PutPages({{0x100, 2}, {0x1A0, 1}});
  ASSERT_EQ(rig_.Run("ADD Default Page Timing.1a0"), "Complete");
  rig_.connections.list = {{"Terminal", 0, "Administrator"}, {"Editors 127.0.0.1:4000", 0, ""}};
  EXPECT_EQ(Run({"tree"}), 0) << err_.str();
  const std::string tree = out_.str();
  for (const char* line : {
           "Main [g]\n",
           "  System Info [g]  # General system information\n",
           "    Version [ri] = Pagorad v2.11 test  # Software version\n",
           "    Page Lines [i] = 7-22,320-335  # VBI lines used for page transmission\n",
           // A description of several lines comes below its entry.
           "    Row 0 [i] = P%ppp\n"
           "        # Format specification for row 0. The syntax is:\n"
           "        #\n",
           "    Subpage Count [g]  # Subpage count for pages in carrousel\n"
           "      100 [rid] = 2  # Number of subpages for pages in carrousel\n"
           "      1a0 [rid] = 1  # Number of subpages for pages in carrousel\n"
           "    Subtitles [g]  # Live subtitles from subtitling workstations (the NEWFOR links of "
           "the Communication section)\n"
           "  Generator [g]",
           "    Color Bars [i] = YES (YES/NO)",
           "    1a0 [gdm]",
           "      Min Transmit Time [i] = 10000",
           "      Max Transmit Time [i] =  # The page is always",
           "    Terminal [gd]  # Name for port in use\n"
           "      Connect Time [ri] = ",
           "      User [ri] = Administrator",
           "    Editors 127.0.0.1:4000 (cannot be addressed by a path)\n",
           "    Administrator [gdm]\n"
           "        # Access privileges for users.\n",
           "      Password [ip] = *****  # Password for user\n",
           "    User [gdm]",
           "  RAP Services [ga]  # Raw Packet services\n",
       }) {
    EXPECT_NE(tree.find(line), std::string::npos) << line;
  }
  // Each path found its entry, and every entry came once per instance: the 106 entries
  // less the 6 instance entries and their 30 children, then the instances: 2 pages, a
  // default timing (4 items), the connection that can be addressed (2) and 2 users (9);
  // no subtitle link.
  EXPECT_EQ(tree.find("[?]"), std::string::npos) << tree;
  std::size_t groups = 0;
  for (const std::string& c : Commands()) groups += c.rfind("GROUP ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(groups, 70u + 2u + (1u + 4u) + (1u + 2u) + 2u * (1u + 9u));
}

TEST_F(PagoctlConfigTest, ListShowsEachPageWithItsSubpageCount) {
  PutPages({{0x100, 3}, {0x1A0, 1}, {0x8FE, 2}});
  EXPECT_EQ(Run({"list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "100 3\n1a0 1\n8fe 2\n");
  EXPECT_NE(err_.str().find("3 pages in the carousel"), std::string::npos) << err_.str();
  EXPECT_EQ(Commands(), (std::vector<std::string>{
                            "ITEM Teletext.Subpage Count:0", "ITEM Teletext.Subpage Count:1",
                            "ITEM Teletext.Subpage Count:2", "ITEM Teletext.Subpage Count:3",
                            "GET Teletext.Subpage Count.100", "GET Teletext.Subpage Count.1a0",
                            "GET Teletext.Subpage Count.8fe"}));
}

TEST_F(PagoctlConfigTest, ListOfAnEmptyCarousel) {
  EXPECT_EQ(Run({"-q", "list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(PagoctlConfigTest, UsersAddListPasswordAndRemove) {
  new_password_ = "s3cret pw";
  EXPECT_EQ(Run({"users", "add", "Editor"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "user Editor added\n");
  const std::optional<std::size_t> editor = rig_.users.FindUser("Editor");
  ASSERT_TRUE(editor);
  EXPECT_EQ(rig_.users.CheckLogon("Editor", "s3cret pw").code, 0);
  // The defaults of a new user: read the configuration, not write it.
  EXPECT_TRUE(rig_.users.user(*editor).MayReadConfiguration());
  EXPECT_FALSE(rig_.users.user(*editor).MayWriteConfiguration());
  EXPECT_EQ(Commands().back(), "SET Users.Editor.Password=s3cret pw");
  // The server's log shows the command masked; pagoctl itself prints no password.
  EXPECT_EQ(out_.str().find("s3cret"), std::string::npos);
  EXPECT_EQ(err_.str().find("s3cret"), std::string::npos);

  EXPECT_EQ(Run({"users", "list"}), 0);
  EXPECT_EQ(out_.str(), "Administrator\nUser\nEditor\n");

  new_password_ = "another";
  EXPECT_EQ(Run({"users", "passwd", "editor"}), 0) << err_.str();
  EXPECT_EQ(rig_.users.CheckLogon("Editor", "another").code, 0);

  EXPECT_EQ(Run({"users", "rm", "Editor"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "user Editor removed\n");
  EXPECT_FALSE(rig_.users.FindUser("Editor"));
}

TEST_F(PagoctlConfigTest, UsersRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
    std::string said;
  };
  const Case cases[] = {
      // An existing name: no password is set for it.
      {{"users", "add", "administrator"}, {"ADD Users.administrator"}, "User name already exists"},
      // REMOVE compares the name as spelled.
      {{"users", "rm", "administrator"}, {"REMOVE Users.administrator"}, "Unknown user"},
      // A SET of an unknown user's password would create that user.
      {{"users", "passwd", "Nobody"},
       {"ITEM Users:0", "ITEM Users:1", "ITEM Users:2"},
       "Unknown user"},
  };
  new_password_ = "password";
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), 1) << c.args[1];
    EXPECT_EQ(Commands(), c.sent) << c.args[1];
    EXPECT_NE(err_.str().find(c.said), std::string::npos) << err_.str();
  }
  EXPECT_EQ(rig_.users.size(), 2u);
}

TEST_F(PagoctlConfigTest, AUserWhosePasswordIsRefusedIsRemovedAgain) {
  new_password_ = "password";
  table_ = {{"ADD Users.Editor", "Complete"},
            {"SET Users.Editor.Password=password", "Write access denied"},
            {"REMOVE Users.Editor", "Complete"}};
  EXPECT_EQ(Run({"users", "add", "Editor"}), 1);
  EXPECT_EQ(Commands(),
            (std::vector<std::string>{"ADD Users.Editor", "SET Users.Editor.Password=password",
                                      "REMOVE Users.Editor"}));
  EXPECT_NE(err_.str().find("the user was removed again"), std::string::npos) << err_.str();

  table_["REMOVE Users.Editor"] = "Write access denied";
  EXPECT_EQ(Run({"users", "add", "Editor"}), 1);
  EXPECT_NE(err_.str().find("left without a password"), std::string::npos) << err_.str();
}

TEST_F(PagoctlConfigTest, NoNewPasswordMeansNothingIsSent) {
  const std::optional<std::string> cases[] = {std::nullopt, "", " padded"};
  for (const auto& password : cases) {
    new_password_ = password;
    EXPECT_EQ(Run({"users", "add", "Editor"}), 2) << password.value_or("<none>");
    EXPECT_TRUE(Commands().empty());
  }
  EXPECT_FALSE(rig_.users.FindUser("Editor"));
}

// What a user may do is the server's to decide: pagoctl shows its refusal and ends with 1.
TEST_F(PagoctlConfigTest, RefusalsForAUserWithoutTheRights) {
  UserRecord reader("Reader");
  reader.SetFlag(UserRecord::kMayReadConfiguration, true);
  UserRecord nobody("Nobody");
  struct Case {
    const UserRecord* user;
    std::vector<std::string> args;
    int exit_code;
    std::string said;  // on standard output or error
  };
  new_password_ = "password";
  const Case cases[] = {
      {&reader, {"get", "Page Lines"}, 0, "7-22,320-335"},
      {&reader, {"tree", "Repository"}, 0, "Backup Method"},
      {&reader, {"list"}, 0, "0 pages"},
      {&reader, {"set", "Teletext.Framing Code=40"}, 1, "Write access denied"},
      {&reader, {"users", "add", "Editor"}, 1, "Write access denied"},
      {&reader, {"users", "rm", "User"}, 1, "Write access denied"},
      {&nobody, {"get", "Page Lines"}, 1, "Access denied"},
      {&nobody, {"tree"}, 1, "Access denied"},
      {&nobody, {"list"}, 1, "Access denied"},
      {&nobody, {"users", "list"}, 1, "Access denied"},
      {&nobody, {"users", "passwd", "User"}, 1, "Access denied"},
  };
  for (const Case& c : cases) {
    user_ = c.user;
    EXPECT_EQ(Run(c.args), c.exit_code) << c.user->name << " " << c.args[0];
    EXPECT_NE((out_.str() + err_.str()).find(c.said), std::string::npos)
        << c.user->name << " " << c.args[0] << ": " << out_.str() << err_.str();
  }
  EXPECT_EQ(rig_.Run("GET Teletext.Framing Code"), "39");
  EXPECT_EQ(rig_.users.size(), 2u);
}

// A server without configuration commands answers "Not supported", or a result code.
TEST_F(PagoctlConfigTest, AServerWithoutConfigurationCommands) {
  const std::vector<std::vector<std::string>> commands = {
      {"get", "Page Lines"}, {"set", "Framing Code=40"}, {"tree"}, {"list"}, {"users", "list"}};
  server_.generic = [](const std::string&) { return std::string("Not supported"); };
  for (const auto& args : commands) EXPECT_EQ(Run(args), 6) << args[0];
  for (const auto& args : commands) {
    server_.script = {Reply(0), Reply(12)};
    EXPECT_EQ(Run(args), 6) << args[0];
    EXPECT_NE(err_.str().find("Command not supported (12)"), std::string::npos) << err_.str();
  }
}

TEST_F(PagoctlConfigTest, AConnectionLostDuringTheTreeEndsWithExitCode4) {
  ScriptedAnswer close;
  close.code.reset();
  close.close_after = true;
  server_.script = {Reply(0), ScriptedAnswer{}, close};
  server_.script[1].text = rig_.Run("GROUP Main");
  server_.script[1].code.reset();
  EXPECT_EQ(Run({"tree"}), 4);
  EXPECT_EQ(out_.str(), "Main [g]\n");
  EXPECT_NE(err_.str().find("connection closed by the server"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace pagora
