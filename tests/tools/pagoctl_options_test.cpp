/*
 * Runs command lines through ParsePagoctlArguments and page texts through ParsePageArgument, and
 * checks what comes back without opening a connection. The table tests parse a row into fresh
 * options, look at the ParseOutcome first and compare option fields only for rows that are
 * accepted. Accepted means run is true with exit code 0, help is run false with exit code 0, and a
 * refused line is run false with exit code 2. One test walks the server's ConfigurationItems
 * recursively to collect its hidden items and feeds their paths back to the parser, which ties the
 * client's refusals to the server's own table. The fixture empties the environment first, since
 * the rows without a user depend on it.
 */
#include "tools/pagoctl/pagoctl_options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "access/configuration_items.h"

namespace pagora {
namespace {

// The environment must not lend a user or port to the cases.
class PagoctlOptionsTest : public ::testing::Test {
 protected:
  // unsetenv changes the whole process and nothing here puts the old values back, so tests that
  // run later in the same process find them gone too.
  void SetUp() override {
    for (const char* name : {"PAGORA_HOST", "PAGORA_PORT", "PAGORA_USER"}) ::unsetenv(name);
  }
};

// args leaves out the program name, which the loop puts in front. The default command lets refused
// rows and --help omit it; it is compared only when run is true.
struct ParseCase {
  std::vector<std::string> args;
  bool run;
  int exit_code;
  PagoctlCommand command = PagoctlCommand::kPut;
};

// The argument of get decides the command: "1a0" is a page and gives kGet, "Teletext.Page Lines"
// is an item path and gives kGetItem, and "1000" is refused rather than tried as an item. The
// watch rows depend on the file system: /tmp has to exist on the test machine and /no/such/folder
// must not. Passwords are refused in a SET only, so reading one with a config GET still parses.
TEST_F(PagoctlOptionsTest, CommandLinesAreAcceptedOrRefused) {
  const std::vector<ParseCase> cases = {
      {{"-u", "ed", "put", "a.tti", "b.ttx"}, true, 0, PagoctlCommand::kPut},
      {{"-u", "ed", "put", "--atomic", "a.tti"}, true, 0, PagoctlCommand::kPut},
      {{"-u", "ed", "get", "1a0", "-o", "x.tti"}, true, 0, PagoctlCommand::kGet},
      {{"-u", "ed", "rm", "1a0.2", "--renumber"}, true, 0, PagoctlCommand::kRemove},
      {{"-u", "ed", "interrupt", "a.tti"}, true, 0, PagoctlCommand::kInterrupt},
      {{"-u", "ed", "config", "GET Teletext"}, true, 0, PagoctlCommand::kConfig},
      {{"-u", "ed", "watch", "/tmp"}, true, 0, PagoctlCommand::kWatch},
      {{"-u", "ed", "list"}, true, 0, PagoctlCommand::kList},
      {{"-u", "ed", "get", "Teletext.Page Lines"}, true, 0, PagoctlCommand::kGetItem},
      {{"-u", "ed", "get", "Users.Editor"}, true, 0, PagoctlCommand::kGetItem},
      {{"-u", "ed", "set", "Teletext.Row 0=P%ppp %hh:%mm"}, true, 0, PagoctlCommand::kSet},
      {{"-u", "ed", "set", "Lines = 7-22"}, true, 0, PagoctlCommand::kSet},
      {{"-u", "ed", "tree"}, true, 0, PagoctlCommand::kTree},
      {{"-u", "ed", "tree", "Users.Editor"}, true, 0, PagoctlCommand::kTree},
      {{"-u", "ed", "users", "list"}, true, 0, PagoctlCommand::kUsers},
      {{"-u", "ed", "users", "add", "Editor"}, true, 0, PagoctlCommand::kUsers},
      {{"-u", "ed", "users", "rm", "Editor"}, true, 0, PagoctlCommand::kUsers},
      {{"-u", "ed", "users", "passwd", "Editor", "--new-password-file", "pw"},
       true,
       0,
       PagoctlCommand::kUsers},
      {{"--help"}, false, 0},
      // A password on the command line would be seen by every user of the machine.
      {{"-u", "ed", "--password", "x", "get", "100"}, false, 2},
      {{"-u", "ed", "-P", "x", "get", "100"}, false, 2},
      {{"put", "a.tti"}, false, 2},                              // no user
      {{"-u", "ed"}, false, 2},                                  // no command
      {{"-u", "ed", "put"}, false, 2},                           // no file
      {{"-u", "ed", "get", "1a0.1"}, false, 2},                  // get takes whole sets
      {{"-u", "ed", "get", "99"}, false, 2},                     // not a page number
      {{"-u", "ed", "get", "1000"}, false, 2},                   // hex digits alone: a page
      {{"-u", "ed", "get", " "}, false, 2},                      // no item path
      {{"-u", "ed", "get", "Page Lines", "-o", "x"}, false, 2},  // -o is for pages
      {{"list"}, false, 2},                                      // no user
      {{"-u", "ed", "set", "Teletext.Framing Code"}, false, 2},  // no value
      {{"-u", "ed", "set", " =39"}, false, 2},                   // no path
      // A password on the command line would be seen by every user of the machine.
      {{"-u", "ed", "set", "Users.Editor.Password=x"}, false, 2},
      {{"-u", "ed", "set", "Users.Editor. password =x"}, false, 2},
      {{"-u", "ed", "set", "Main.users.editor.PASSWORD=x"}, false, 2},
      {{"-u", "ed", "config", "SET Users.Editor.Password=x"}, false, 2},
      {{"-u", "ed", "config", "  set users.editor . password = x"}, false, 2},
      {{"-u", "ed", "config", "SET Users.Editor.Password x"}, false, 2},
      {{"-u", "ed", "config", "SET Password=x"}, false, 2},
      {{"-u", "ed", "config", "GET Users.Editor.Password"}, true, 0, PagoctlCommand::kConfig},
      {{"-u", "ed", "config", "SET Users.Editor.Can Read Pages=100"},
       true,
       0,
       PagoctlCommand::kConfig},
      {{"-u", "ed", "users"}, false, 2},                // no action
      {{"-u", "ed", "users", "add"}, false, 2},         // no name
      {{"-u", "ed", "users", "add", "a.b"}, false, 2},  // would split the path
      {{"-u", "ed", "users", "add", "a=b"}, false, 2},
      {{"-u", "ed", "users", "rm", "a:1"}, false, 2},
      {{"-u", "ed", "users", "add", " Editor"}, false, 2},  // the server drops the blank
      {{"-u", "ed", "users", "add", "Ed]itor"}, false, 2},  // no section could hold it
      {{"-u", "ed", "users", "add", "Ed\nitor"}, false, 2},
      // The new password option goes with add and passwd only.
      {{"-u", "ed", "users", "rm", "Ed", "--new-password-file", "pw"}, false, 2},
      {{"-u", "ed", "rm", "1a0", "--renumber"}, false, 2},    // renumber needs a subpage
      {{"-u", "ed", "-p", "70000", "get", "100"}, false, 2},  // port out of range
      {{"-u", "ed", "watch", "/no/such/folder"}, false, 2},
      {{"-u", "ed", "--timeout", "5", "get", "100"}, false, 2},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> args = {"pagoctl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    // The joined arguments serve only as the failure message, to show which row went wrong.
    for (const std::string& a : c.args) line += a + " ";
    // New options for each row, so that a value parsed from one line cannot make a later row pass.
    PagoctlOptions options;
    const ParseOutcome outcome = ParsePagoctlArguments(args, options);
    EXPECT_EQ(outcome.run, c.run) << line << outcome.text;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << line;
    // The command is checked only on accepted lines; the default kPut in the other rows is not an
    // expectation.
    if (c.run) {
      EXPECT_EQ(options.command, c.command) << line;
    } else {
      EXPECT_FALSE(outcome.text.empty()) << line;
      // Both help and refusals leave a text, and this flag tells them apart: --help has exit code
      // 0, so its text is no error, while a refusal with 2 must be marked as one.
      EXPECT_EQ(outcome.text_is_error, c.exit_code != 0) << line;
    }
  }
}

// The paths of the server's hidden items, an instance entry standing as "Editor".
void HiddenItemPaths(const ConfigurationItems& items, std::size_t node,
                     std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
  // The recursion shares one path vector. A call adds its own name, visits the children and takes
  // the name off again, so the caller gets the path back as it was; a return before the pop would
  // leave a stale name in the paths of the siblings.
  const ItemEntry& entry = items.Entry(node);
  path.push_back(entry.IsInstance() ? std::string("Editor") : std::string(entry.name));
  // This stores a copy, which the later pops don't touch. The walk goes on below a hidden entry,
  // so hidden items nested under it are found as well.
  if (entry.IsHidden()) out.push_back(path);
  for (std::size_t child : items.Children(node)) HiddenItemPaths(items, child, path, out);
  path.pop_back();
}

// pagoctl refuses a SET of a password by its name alone, without the server's item table:
// every item the server hides must be one that it refuses.
TEST_F(PagoctlOptionsTest, EveryHiddenItemOfTheServerIsRefusedOnTheCommandLine) {
  const ConfigurationItems& items = ConfigurationItems::Get();
  std::vector<std::string> path;
  std::vector<std::vector<std::string>> hidden;
  HiddenItemPaths(items, ConfigurationItems::kRoot, path, hidden);
  // With an empty list the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(hidden.empty());
  for (const std::vector<std::string>& names : hidden) {
    // Looking the path up again shows that the server resolves it, with "Editor" in place of an
    // instance, to an item that is hidden. Without this the parser might be tested on paths that
    // mean nothing to the server.
    const std::size_t found = items.Find(names).entry;
    // Must come before Entry(found), because kNoEntry is not an entry that can be looked at.
    ASSERT_NE(found, ConfigurationItems::kNoEntry);
    ASSERT_TRUE(items.Entry(found).IsHidden());
    std::string item;
    // The dot goes in front of all names but the first: {"A", "B", "C"} becomes "A.B.C".
    for (const std::string& name : names) item += (item.empty() ? "" : ".") + name;
    // A value can be written through set or through the raw text of config, and the refusal has to
    // hold on both ways.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pagoctl", "-u", "ed", "set", item + "=x"},
          std::vector<std::string>{"pagoctl", "-u", "ed", "config", "SET " + item + "=x"}}) {
      PagoctlOptions options;
      const ParseOutcome outcome = ParsePagoctlArguments(args, options);
      EXPECT_FALSE(outcome.run) << args.back();
      EXPECT_EQ(outcome.exit_code, 2) << args.back();
    }
  }
}

// Options of the program and of the sub-command may come before or after the command word, mixed
// with its positional arguments, and a value may follow as "-p 6000", "-p6001" or "--port=6000".
TEST_F(PagoctlOptionsTest, OptionsStandAnywhereOnTheLine) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
    std::string user;
    std::uint16_t rap_port;
    std::uint32_t rate;
  };
  // These rows include the program name, unlike those of ParseCase. Where a row doesn't give an
  // option, the expected value is the default: port 5010, rap port 5011 and rate 50. The third row
  // sets only the rap port, which shows that --rap-port leaves the port alone.
  const Case cases[] = {
      {{"pagoctl", "-u", "ed", "-p", "6000", "rap", "Data", "x.t42"}, 6000, "ed", 5011, 50},
      // The program's options after the sub-command.
      {{"pagoctl", "rap", "Data", "x.t42", "-u", "ed", "--port=6000"}, 6000, "ed", 5011, 50},
      // The sub-command's options before it.
      {{"pagoctl", "--rap-port", "6411", "-u", "ed", "rap", "Data", "x.t42"}, 5010, "ed", 6411, 50},
      {{"pagoctl", "--rate=20", "-p6001", "rap", "--rap-port", "6412", "Data", "x.t42", "-u",
        "al"},
       6001,
       "al",
       6412,
       20},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    PagoctlOptions o;
    const ParseOutcome outcome = ParsePagoctlArguments(c.args, o);
    // A fatal check: a row that doesn't parse ends the test, and the rows after it are not tried.
    ASSERT_TRUE(outcome.run) << outcome.text;
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.user, c.user);
    EXPECT_EQ(o.rap_port, c.rap_port);
    EXPECT_EQ(o.rap_rate, c.rate);
    EXPECT_EQ(o.rap_file, "x.t42");
  }
}

// Parses one line per group of options, with an options object of its own for each, so that no
// check can be met by a value left from an earlier line.
TEST_F(PagoctlOptionsTest, ValuesReachTheOptions) {
  PagoctlOptions o;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-H", "ttx.example", "-p", "9100", "-u", "ed",
                                     "--password-file", "pw", "-q", "rm", "2ff.3", "--renumber"},
                                    o)
                  .run);
  EXPECT_EQ(o.host, "ttx.example");
  EXPECT_EQ(o.port, 9100);
  EXPECT_EQ(o.user, "ed");
  EXPECT_EQ(o.password_file, "pw");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.page.page_number, 0x2FFu);  // the server, not the client, refuses xFF
  // "2ff.3" is split at the dot: the part before it is read as hex, the part after it as a decimal
  // index.
  EXPECT_EQ(o.page.subpage_index, 3u);
  EXPECT_TRUE(o.renumber);

  PagoctlOptions item;
  ASSERT_TRUE(
      ParsePagoctlArguments({"pagoctl", "-u", "ed", "get", "Teletext.Page Lines"}, item).run);
  EXPECT_EQ(item.item_path, "Teletext.Page Lines");
  PagoctlOptions set;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-u", "ed", "set", "Row 0=P%ppp"}, set).run);
  // The text stays whole, with its equals sign and percent signs; the parser checks that there is
  // a path and a value but doesn't store them apart.
  EXPECT_EQ(set.set_text, "Row 0=P%ppp");
  PagoctlOptions tree;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-u", "ed", "tree"}, tree).run);
  // Without a path, tree starts at "Main".
  EXPECT_EQ(tree.item_path, "Main");
  PagoctlOptions users;
  ASSERT_TRUE(
      ParsePagoctlArguments(
          {"pagoctl", "-u", "ed", "users", "add", "Editor", "--new-password-file", "new"}, users)
          .run);
  EXPECT_EQ(users.users_action, UsersAction::kAdd);
  EXPECT_EQ(users.user_name, "Editor");
  EXPECT_EQ(users.new_password_file, "new");

  PagoctlOptions put;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-u", "ed", "put", "--atomic", "a", "b"}, put).run);
  // --atomic stands between the command and the files here and must not be counted among them.
  EXPECT_EQ(put.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(put.atomic);
}

TEST_F(PagoctlOptionsTest, HelpDocumentsTheExitCodes) {
  PagoctlOptions o;
  const ParseOutcome outcome = ParsePagoctlArguments({"pagoctl", "--help"}, o);
  // These are fragments, with the number, the spacing and the first words. The rest of a help line
  // can be reworded freely, but a change to the column spacing fails here.
  for (const char* line :
       {"0    done", "1    the server refused", "3    the server refused the logon",
        "4    no connection", "5    an input file", "6    not available", "130  stopped"}) {
    EXPECT_NE(outcome.text.find(line), std::string::npos) << line;
  }
}

// A page is exactly three hex digits from 100 to 8ff, in either case, so "0ff", "900", "10" and
// "1000" fail. The subpage after the dot is decimal: "1a0.12" gives 12, not 0x12. A dot with
// nothing behind it is refused rather than read as the whole set.
TEST(PageArgumentTest, PageNumbersAndSubpageIndexes) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t page = 0;
    // nullopt means that no subpage was named, which differs from index 0: "1a0" is the whole set
    // and "1a0.0" one subpage of it.
    std::optional<std::uint32_t> sub = std::nullopt;
  };
  const Case cases[] = {
      {"100", true, 0x100},
      {"8ff", true, 0x8FF},
      {"1A0", true, 0x1A0},
      {"1a0.0", true, 0x1A0, 0},
      {"1a0.12", true, 0x1A0, 12},
      {"0ff", false},
      {"900", false},
      {"10", false},
      {"1000", false},
      {"1g0", false},
      {"1a0.", false},
      {"1a0.x", false},
      {"1a0.-1", false},
      {"", false},
      {".1", false},
  };
  for (const Case& c : cases) {
    const std::optional<PageArgument> parsed = ParsePageArgument(c.text);
    // This has to be fatal: the lines below dereference the optional, which would be undefined if
    // a good text had not parsed.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->page_number, c.page) << c.text;
    // Compares two optionals, so a missing index and an index of 0 don't pass for each other.
    EXPECT_EQ(parsed->subpage_index, c.sub) << c.text;
  }
}

}  // namespace
}  // namespace pagora

namespace pagora {
namespace {

// None of the rows gives a user, which the commands that log on to the server require. The page
// check is stricter than ParsePageArgument: "8ff" parses there but is refused here.
TEST_F(PagoctlOptionsTest, SubtitleOptionsAreReadAndCheckedWithoutAUser) {
  struct Case {
    std::vector<std::string> args;
    bool run;
    // The defaults from here on are the values expected when the command line names only the file,
    // so the short rows test the parser's own defaults.
    std::string host = "127.0.0.1";
    std::uint16_t port = 5570;
    std::uint32_t page = 0x888;
    std::string language = {};
    // Start times are compared in milliseconds: "00:01:30,500" is 90 s and 500 ms, so 90500;
    // "02:03.5" is 123.5 s, so 123500; a bare "90" counts seconds and gives 90000.
    std::uint32_t start_ms = 0;
  };
  const Case cases[] = {
      {{"subtitles", "a.srt"}, true},
      {{"subtitles", "a.vtt", "--host", "ttx", "--port", "6000", "--page", "1a0", "--language",
        "ger", "--start-at", "00:01:30,500"},
       true, "ttx", 6000, 0x1A0, "ger", 90500},
      {{"subtitles", "a.srt", "--start-at", "90"}, true, "127.0.0.1", 5570, 0x888, "", 90000},
      {{"subtitles", "a.srt", "--start-at", "02:03.5"}, true, "127.0.0.1", 5570, 0x888, "", 123500},
      // -p before the command is the editorial link's port, not the Newfor link's.
      {{"-p", "6000", "subtitles", "a.srt"}, true},
      {{"subtitles"}, false},                                // no file
      {{"subtitles", "a.srt", "--page", "8ff"}, false},      // not a page the carousel sends
      {{"subtitles", "a.srt", "--page", "900"}, false},
      {{"subtitles", "a.srt", "--page", "88"}, false},
      {{"subtitles", "a.srt", "--language", "xyz"}, false},  // no teletext character set
      {{"subtitles", "a.srt", "--start-at", "1:2"}, false},
      {{"subtitles", "a.srt", "--port", "70000"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"pagoctl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    PagoctlOptions o;
    const ParseOutcome outcome = ParsePagoctlArguments(args, o);
    ASSERT_EQ(outcome.run, c.run) << outcome.text;
    // A refused row ends here, since its remaining fields hold only the defaults of Case and say
    // nothing about the options.
    if (!c.run) {
      EXPECT_EQ(outcome.exit_code, 2);
      continue;
    }
    EXPECT_EQ(o.command, PagoctlCommand::kSubtitles);
    EXPECT_EQ(o.subtitle_host, c.host);
    EXPECT_EQ(o.subtitle_port, c.port);
    EXPECT_EQ(o.subtitle_page, c.page);
    EXPECT_EQ(o.subtitle_language, c.language);
    EXPECT_EQ(o.subtitle_start_ms, c.start_ms);
  }
}

}  // namespace
}  // namespace pagora
