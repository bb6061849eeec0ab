#include "tools/pagoctl/pagoctl_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace pagora {
namespace {

// The environment must not lend a user or port to the cases.
class PagoctlOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PAGORA_HOST", "PAGORA_PORT", "PAGORA_USER"}) ::unsetenv(name);
  }
};

struct ParseCase {
  std::vector<std::string> args;
  bool run;
  int exit_code;
  PagoctlCommand command = PagoctlCommand::kPut;
};

TEST_F(PagoctlOptionsTest, CommandLinesAreAcceptedOrRefused) {
  const std::vector<ParseCase> cases = {
      {{"-u", "ed", "put", "a.tti", "b.ttx"}, true, 0, PagoctlCommand::kPut},
      {{"-u", "ed", "put", "--atomic", "a.tti"}, true, 0, PagoctlCommand::kPut},
      {{"-u", "ed", "get", "1a0", "-o", "x.tti"}, true, 0, PagoctlCommand::kGet},
      {{"-u", "ed", "rm", "1a0.2", "--renumber"}, true, 0, PagoctlCommand::kRemove},
      {{"-u", "ed", "interrupt", "a.tti"}, true, 0, PagoctlCommand::kInterrupt},
      {{"-u", "ed", "config", "GET Teletext"}, true, 0, PagoctlCommand::kConfig},
      {{"-u", "ed", "watch", "/tmp"}, true, 0, PagoctlCommand::kWatch},
      // list connects to nothing, so it needs no user.
      {{"list"}, true, 0, PagoctlCommand::kList},
      {{"--help"}, false, 0},
      // A password on the command line would be seen by every user of the machine.
      {{"-u", "ed", "--password", "x", "get", "100"}, false, 2},
      {{"-u", "ed", "-P", "x", "get", "100"}, false, 2},
      {{"put", "a.tti"}, false, 2},                           // no user
      {{"-u", "ed"}, false, 2},                               // no command
      {{"-u", "ed", "put"}, false, 2},                        // no file
      {{"-u", "ed", "get", "1a0.1"}, false, 2},               // get takes whole sets
      {{"-u", "ed", "get", "99"}, false, 2},                  // not a page number
      {{"-u", "ed", "rm", "1a0", "--renumber"}, false, 2},    // renumber needs a subpage
      {{"-u", "ed", "-p", "70000", "get", "100"}, false, 2},  // port out of range
      {{"-u", "ed", "watch", "/no/such/folder"}, false, 2},
      {{"-u", "ed", "--timeout", "5", "get", "100"}, false, 2},
  };
  for (const ParseCase& c : cases) {
    std::vector<std::string> args = {"pagoctl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    PagoctlOptions options;
    const ParseOutcome outcome = ParsePagoctlArguments(args, options);
    EXPECT_EQ(outcome.run, c.run) << line << outcome.text;
    EXPECT_EQ(outcome.exit_code, c.exit_code) << line;
    if (c.run) {
      EXPECT_EQ(options.command, c.command) << line;
    } else {
      EXPECT_FALSE(outcome.text.empty()) << line;
      EXPECT_EQ(outcome.text_is_error, c.exit_code != 0) << line;
    }
  }
}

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
  EXPECT_EQ(o.page.subpage_index, 3u);
  EXPECT_TRUE(o.renumber);

  PagoctlOptions put;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-u", "ed", "put", "--atomic", "a", "b"}, put).run);
  EXPECT_EQ(put.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(put.atomic);
}

TEST_F(PagoctlOptionsTest, HelpDocumentsTheExitCodes) {
  PagoctlOptions o;
  const ParseOutcome outcome = ParsePagoctlArguments({"pagoctl", "--help"}, o);
  for (const char* line :
       {"0    done", "1    the server refused", "3    the server refused the logon",
        "4    no connection", "5    an input file", "6    not available", "130  stopped"}) {
    EXPECT_NE(outcome.text.find(line), std::string::npos) << line;
  }
}

TEST(PageArgumentTest, PageNumbersAndSubpageIndexes) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t page = 0;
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
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(parsed->page_number, c.page) << c.text;
    EXPECT_EQ(parsed->subpage_index, c.sub) << c.text;
  }
}

}  // namespace
}  // namespace pagora
