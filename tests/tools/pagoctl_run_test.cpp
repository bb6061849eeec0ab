// pagoctl against an in-process server on loopback: what it sends, in which order, and
// what it makes of the answers.
#include "tools/pagoctl/pagoctl_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "fake_roz_server.h"
#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "repository/tti_page_format.h"

namespace pagora {
namespace {

// One page set with two subpages, so a put sends it in a single WriteMultiPage and a get can bring
// it back complete.
constexpr const char* kPage100 =
    "PN,10001\r\nSC,0001\r\nPS,8000\r\nOL,1,News\r\n"
    "PN,10002\r\nSC,0002\r\nPS,8000\r\nOL,1,More news\r\n";
// A set with a single subpage. Tests that read it back compare with AsOnePage, because the set's
// own timing doesn't survive the trip.
constexpr const char* kPage200 = "CT,8,T\r\nPN,20000\r\nSC,0000\r\nPS,8000\r\nOL,3,Weather\r\n";

// Turns a set into page file bytes, so that two sets can be compared as a whole with EXPECT_EQ.
std::vector<std::uint8_t> Encoded(const MultiTTXTransmitPage& set) {
  return TTXEncodePageFile(set);
}

// gtest's ASSERT macros can't be used in a function that returns a value, so failures are only
// recorded here and the function goes on. The empty set at the end keeps front() from being called
// on an empty vector.
MultiTTXTransmitPage SetFromTTI(const std::string& text) {
  TTIReadResult read = ReadTTIPages(text);
  EXPECT_TRUE(read.ok);
  EXPECT_EQ(read.sets.size(), 1u);
  return read.sets.empty() ? MultiTTXTransmitPage{} : *read.sets.front();
}

// What a read of a one-subpage set brings: the server sends it as one Page object,
// which carries the subpage and its timing but not the set's own timings.
MultiTTXTransmitPage AsOnePage(const MultiTTXTransmitPage& set) {
  // Needs a set with at least one subpage, as subpage 0 is taken without a check.
  MultiTTXTransmitPage one;
  one.AppendWithAttributes(set.Subpage(0));
  return one;
}

// Client and server share one thread. RunPagoctl calls the idle callback while it waits, and that
// callback polls the server, so a test needs no locking and sees the commands in a fixed order. A
// test fills server_.script and the stop and clock fields before Run, then looks at Sent(), out_
// and err_.
class PagoctlRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that isn't there.
    ASSERT_TRUE(server_.Listening());
    ASSERT_TRUE(dir_.valid());
    dir_.WriteFile("p100.tti", kPage100);
    dir_.WriteFile("p200.tti", kPage200);
  }

  // Runs pagoctl with a user "editor" and the password "secret" from the environment.
  int Run(std::vector<std::string> args) {
    // The connection options go in front, so that tests pass just the sub-command and its
    // arguments.
    std::vector<std::string> full = {"pagoctl", "-p", std::to_string(server_.Port()), "-u",
                                     "editor"};
    full.insert(full.end(), args.begin(), args.end());
    PagoctlOptions options;
    const ParseOutcome parsed = ParsePagoctlArguments(full, options);
    EXPECT_TRUE(parsed.run) << parsed.text;
    // The check above doesn't end the function, so a line that fails to parse has to be kept from
    // running here.
    if (!parsed.run) return parsed.exit_code;
    options.timeout_ms = timeout_ms_;
    // The streams start empty on each call, so they show the last run alone. The server's received
    // list is not cleared here; tests that call Run in a loop do that themselves.
    out_.str("");
    err_.str("");
    PagoctlContext context{out_, err_, {}, {}, {}};
    // Answers "secret" for whatever variable is asked for, so the real environment plays no part
    // and no prompt is needed.
    context.passwords.environment = [](const char*) -> std::optional<std::string> {
      return "secret";
    };
    // Two independent triggers, both off by default: a tick of the manual clock, and a piece of
    // text in the error stream. The text stays in the stream, so once that trigger has fired it
    // holds until the run ends.
    context.stop_requested = [this] {
      if (stop_at_tick_ != 0 && clock_.TickCount() >= stop_at_tick_) return true;
      return !stop_after_progress_.empty() &&
             err_.str().find(stop_after_progress_) != std::string::npos;
    };
    context.idle = [this] {
      // Within Run this is the only place where the server gets to work; without it the client
      // would wait for answers that never come.
      server_.Poll();
      // Time moves only while the client idles. Tests that set a step also install clock_ through
      // ScopedClock.
      if (clock_step_ms_ != 0) clock_.Advance(clock_step_ms_);
    };
    return RunPagoctl(options, context);
  }

  std::vector<std::string> Sent() const { return server_.Summaries(); }

  FakeRozServer server_;
  ScratchDirectory dir_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::uint32_t timeout_ms_ = 30000;
  ManualClock clock_;
  std::uint32_t clock_step_ms_ = 0;
  // The user asks to stop at this tick (0: never), or once this progress line is out.
  std::uint32_t stop_at_tick_ = 0;
  std::string stop_after_progress_;
};

// Without a script the server accepts the commands, so this shows the plain course: logon, one
// write per file in the order given, logoff.
TEST_F(PagoctlRunTest, PutWritesEachFileAsItsOwnCommand) {
  EXPECT_EQ(Run({"put", dir_ / "p100.tti", dir_ / "p200.tti"}), 0) << err_.str();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "WriteMultiPage 100 flags 1",
                                              "WriteMultiPage 200 flags 1", "Logoff"}));
  // Entry 0 is the logon, so the page writes start at entry 1.
  EXPECT_EQ(server_.received[0].password, "secret");
  // The page sets arrive as the files hold them.
  EXPECT_EQ(Encoded(server_.received[1].page_set), Encoded(SetFromTTI(kPage100)));
  EXPECT_EQ(server_.received[1].page_set.Count(), 2u);
  EXPECT_EQ(Encoded(server_.received[2].page_set), Encoded(SetFromTTI(kPage200)));
  // Progress goes to the error stream and the result to the output stream.
  EXPECT_NE(err_.str().find("[2/2] page 200 (1 subpage)"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "2 of 2 pages written\n");
}

TEST_F(PagoctlRunTest, PutReadsRepositoryPageFiles) {
  const std::vector<std::uint8_t> file = Encoded(SetFromTTI(kPage200));
  dir_.WriteFile("Page200.ttx", std::string(file.begin(), file.end()));
  EXPECT_EQ(Run({"put", dir_ / "Page200.ttx"}), 0) << err_.str();
  // Fatal, because the next lines index into the list.
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[1], "WriteMultiPage 200 flags 1");
  EXPECT_EQ(Encoded(server_.received[1].page_set), file);
}

TEST_F(PagoctlRunTest, AtomicPutIsOneTransaction) {
  EXPECT_EQ(Run({"put", "--atomic", dir_ / "p100.tti", dir_ / "p200.tti"}), 0) << err_.str();
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "Logon editor", "BeginTransaction", "WriteMultiPage 100 flags 1",
                        "WriteMultiPage 200 flags 1", "CommitTransaction", "Logoff"}));
  EXPECT_EQ(out_.str(), "2 pages written in one transaction\n");
}

// The server discards the whole transaction at a refused element and takes what follows
// as single commands: a client that went on would put the later files on air alone.
TEST_F(PagoctlRunTest, AtomicPutStopsAtTheFirstRefusal) {
  dir_.WriteFile("p300.tti", "PN,30000\r\nOL,1,x\r\n");
  // The answers are used in order: logon, begin, page 100, then page 200, which is refused with 7.
  // Page 300 must not be sent after that.
  server_.script = {Reply(0), Reply(0), Reply(0), Reply(7)};
  EXPECT_EQ(Run({"put", "--atomic", dir_ / "p100.tti", dir_ / "p200.tti", dir_ / "p300.tti"}), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "BeginTransaction",
                                              "WriteMultiPage 100 flags 1",
                                              "WriteMultiPage 200 flags 1", "Logoff"}));
  EXPECT_NE(err_.str().find("Not a valid subpage number (7)"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "transaction discarded: nothing was written\n");
}

TEST_F(PagoctlRunTest, AtomicPutWithARefusedCommitFails) {
  // With one file the commit is the fourth command, after logon, begin and the write, so 99 falls
  // on it. The message then differs from a refused element, as the client can't claim that nothing
  // was written.
  server_.script = {Reply(0), Reply(0), Reply(0), Reply(99)};
  EXPECT_EQ(Run({"put", "--atomic", dir_ / "p100.tti"}), 1);
  EXPECT_NE(err_.str().find("commit refused: Internal error (99)"), std::string::npos)
      << err_.str();
  EXPECT_EQ(out_.str(), "the pages may be on air, but they are not stored\n");
}

TEST_F(PagoctlRunTest, PutGoesOnAfterARefusedPageAndSaysSo) {
  dir_.WriteFile("p150.tti", "PN,15000\r\nOL,1,x\r\n");
  // The logon passes, page 150 is refused with 1 and page 200 is accepted. A single refusal is
  // enough for exit code 1, although the other page was written.
  server_.script = {Reply(0), Reply(1), Reply(0)};
  EXPECT_EQ(Run({"put", dir_ / "p150.tti", dir_ / "p200.tti"}), 1);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "WriteMultiPage 150 flags 1",
                                              "WriteMultiPage 200 flags 1", "Logoff"}));
  EXPECT_NE(err_.str().find("page 150 (1 subpage) from "), std::string::npos);
  EXPECT_NE(err_.str().find("Unauthorised access (1)"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "1 of 2 pages written\n");
}

// The good file comes first in both lines, yet not even a connection is made: all files are read
// before the client connects. A damaged and a missing file give the same exit code 5.
TEST_F(PagoctlRunTest, ABrokenFileStopsPutBeforeAnythingIsSent) {
  dir_.WriteFile("broken.ttx", "not a page file");
  EXPECT_EQ(Run({"put", dir_ / "p100.tti", dir_ / "broken.ttx"}), 5);
  EXPECT_EQ(Run({"put", dir_ / "p100.tti", dir_ / "missing.tti"}), 5);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(server_.Accepted(), 0);
}

TEST_F(PagoctlRunTest, InterruptWritesWithTheInterruptFlag) {
  EXPECT_EQ(Run({"interrupt", dir_ / "p100.tti"}), 0) << err_.str();
  // The same write as put, with flags 3 in place of 1.
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"Logon editor", "WriteMultiPage 100 flags 3", "Logoff"}));
}

TEST_F(PagoctlRunTest, GetWritesATTIFileThatReadsBackToTheSamePage) {
  const MultiTTXTransmitPage on_air = SetFromTTI(kPage100);
  ScriptedAnswer read;
  read.page_sets.push_back(on_air);
  // The first answer goes to the logon and the second to the read, which carries the set.
  server_.script = {Reply(0), read};
  const std::string file = dir_ / "back.tti";
  EXPECT_EQ(Run({"get", "100", "-o", file}), 0) << err_.str();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "ReadMultiPage 100", "Logoff"}));
  EXPECT_EQ(Encoded(SetFromTTI(dir_.ReadFile("back.tti"))), Encoded(on_air));
  EXPECT_EQ(out_.str(), "page 100 (2 subpages) written to " + file + "\n");
}

TEST_F(PagoctlRunTest, GetWithoutOutputFilePrintsTheTTIText) {
  ScriptedAnswer read;
  read.page_sets.push_back(SetFromTTI(kPage200));
  server_.script = {Reply(0), read};
  EXPECT_EQ(Run({"get", "200"}), 0) << err_.str();
  // The output holds the TTI text and nothing else, with no "written to" line as there is with -o.
  EXPECT_EQ(out_.str(), WriteTTIPage(AsOnePage(SetFromTTI(kPage200))).text);
}

TEST_F(PagoctlRunTest, GetIntoAPageFile) {
  ScriptedAnswer read;
  read.page_sets.push_back(SetFromTTI(kPage200));
  server_.script = {Reply(0), read};
  // The same command as for a .tti file; the .ttx name makes it write page file bytes instead of
  // TTI text.
  EXPECT_EQ(Run({"get", "200", "-o", dir_ / "Page200.ttx"}), 0) << err_.str();
  const std::string bytes = dir_.ReadFile("Page200.ttx");
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            Encoded(AsOnePage(SetFromTTI(kPage200))));
}

TEST_F(PagoctlRunTest, GetOfAMissingPage) {
  server_.script = {Reply(0), Reply(10)};
  EXPECT_EQ(Run({"get", "123", "-o", dir_ / "none.tti"}), 1);
  EXPECT_NE(err_.str().find("page 123: Page doesn't exist (10)"), std::string::npos) << err_.str();
  EXPECT_EQ(dir_.ReadFile("none.tti"), "");
}

// The dot decides the command: "1a0" deletes the whole set, while "1a0.0" deletes one subpage, so
// index 0 must not be taken for a missing index.
TEST_F(PagoctlRunTest, RemoveAPageSetOrOneSubpage) {
  struct Case {
    std::vector<std::string> args;
    std::string sent;
    std::string said;
  };
  const Case cases[] = {
      {{"rm", "1a0"}, "DeleteMultiPage 1a0", "page 1a0 removed\n"},
      {{"rm", "1a0.2"}, "DeletePage 1a0.2 renumber 0", "page 1a0.2 removed\n"},
      {{"rm", "1a0.0", "--renumber"}, "DeletePage 1a0.0 renumber 1", "page 1a0.0 removed\n"},
  };
  for (const Case& c : cases) {
    // The server lives through the whole loop, so its list has to be emptied or the commands of
    // earlier rows would be counted again.
    server_.received.clear();
    EXPECT_EQ(Run(c.args), 0) << c.sent << err_.str();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", c.sent, "Logoff"}));
    EXPECT_EQ(out_.str(), c.said);
  }
}

TEST_F(PagoctlRunTest, ARefusedLogonEndsWithExitCode3) {
  server_.script = {Reply(1)};
  EXPECT_EQ(Run({"rm", "100"}), 3);
  // No Logoff follows, as nobody was logged on.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor"}));
  EXPECT_NE(err_.str().find("logon as editor refused: Unauthorised access (1)"), std::string::npos)
      << err_.str();
}

// The exit code follows from the wording of the reply: known refusals give 1, "Not supported"
// gives 6, and other text, an empty reply included, counts as success. The reply is printed in all
// these cases.
TEST_F(PagoctlRunTest, ConfigPrintsTheReplyAndJudgesItsFixedTexts) {
  struct Case {
    const char* reply;
    int exit_code;
  };
  const Case cases[] = {
      {"7-22,320-335", 0},
      {"", 0},
      {"Complete", 0},
      {"Syntax error", 1},
      {"Unknown item", 1},
      {"Access denied", 1},
      {"Write access denied", 1},
      {"Not supported", 6},
  };
  for (const Case& c : cases) {
    server_.received.clear();
    ScriptedAnswer text;
    text.text = c.reply;
    server_.script = {Reply(0), text};
    EXPECT_EQ(Run({"config", "GET Teletext.Page Lines"}), c.exit_code) << c.reply;
    EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "Generic GET Teletext.Page Lines",
                                                "Logoff"}));
    EXPECT_EQ(out_.str(), std::string(c.reply) + "\n");
  }
}

// The watch loop itself: looks at the folder at the interval (on the test's clock) until
// the user asks it to stop, which is a normal end.
TEST_F(PagoctlRunTest, WatchRunsUntilToldToStop) {
  // Has to be in place before Run, so that the interval is measured on clock_ and the test doesn't
  // wait in real time.
  ScopedClock scoped(clock_);
  // At 50 ms per idle call, the interval of 200 ms passes in four calls.
  clock_step_ms_ = 50;
  stop_at_tick_ = 1000;  // about five looks at the folder
  ScratchDirectory folder;
  folder.WriteFile("a.tti", kPage200);
  EXPECT_EQ(Run({"watch", folder.path(), "--interval", "200"}), 0) << err_.str();
  // The close logs the user off; no Logoff is waited for once the user asked to stop.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "WriteMultiPage 200 flags 1"}));
  // The folder is looked at several times but the unchanged file is written once.
  EXPECT_EQ(out_.str(), "watch: 1 page written, 0 removed, 0 refused, 0 unreadable files\n");
}

TEST_F(PagoctlRunTest, StoppingAPutSendsNoFurtherPage) {
  // Fires as soon as the progress of the first page is out, so the stop falls between the two
  // writes.
  stop_after_progress_ = "[1/2]";
  EXPECT_EQ(Run({"put", dir_ / "p100.tti", dir_ / "p200.tti"}), 130);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "WriteMultiPage 100 flags 1"}));
  EXPECT_EQ(out_.str(), "1 of 2 pages written, then stopped\n");
}

TEST_F(PagoctlRunTest, StoppingAnAtomicPutNeverCommits) {
  stop_after_progress_ = "[1/2]";
  EXPECT_EQ(Run({"put", "--atomic", dir_ / "p100.tti", dir_ / "p200.tti"}), 130);
  const std::vector<std::string> sent = Sent();
  // Guards the access to entry 2, which follows the logon and the begin.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[2], "WriteMultiPage 100 flags 1");
  // The cancel may or may not have reached the server by the time the client ends, so none at all
  // is accepted too. A commit or a second page in this place fails the test.
  for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(sent[i], "CancelTransaction");
  EXPECT_EQ(out_.str(), "stopped: nothing was written\n");
}

TEST_F(PagoctlRunTest, NoServerListening) {
  // Nothing listens on port 1 of the loopback address.
  PagoctlOptions options;
  ASSERT_TRUE(ParsePagoctlArguments({"pagoctl", "-p", "1", "-u", "ed", "rm", "100"}, options).run);
  PagoctlContext context{out_, err_, {}, {}, {}};
  context.passwords.environment = [](const char*) -> std::optional<std::string> { return "x"; };
  EXPECT_EQ(RunPagoctl(options, context), 4);
  EXPECT_NE(err_.str().find("cannot connect to 127.0.0.1:1"), std::string::npos) << err_.str();
}

TEST_F(PagoctlRunTest, ServerClosingTheConnectionEndsWithExitCode4) {
  ScriptedAnswer close;
  // No result code is set, so the client gets the end of the connection in place of an answer.
  close.code.reset();
  close.close_after = true;
  server_.script = {Reply(0), close};
  // A lost connection ends the run, unlike a refused page, after which put goes on; the second
  // file isn't tried and the exit code is 4 rather than 1.
  EXPECT_EQ(Run({"put", dir_ / "p100.tti", dir_ / "p200.tti"}), 4);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"Logon editor", "WriteMultiPage 100 flags 1"}));
  EXPECT_NE(err_.str().find("connection closed by the server"), std::string::npos) << err_.str();
  EXPECT_EQ(out_.str(), "0 of 2 pages written\n");
}

TEST_F(PagoctlRunTest, NoAnswerInTimeEndsWithExitCode4) {
  ScopedClock scoped(clock_);
  // With 500 ms per idle call, the 5000 ms limit is reached after about ten calls.
  clock_step_ms_ = 500;  // each wait for the server moves the clock on
  timeout_ms_ = 5000;
  server_.script = {Reply(0), Silence()};
  EXPECT_EQ(Run({"rm", "100"}), 4);
  EXPECT_NE(err_.str().find("no answer in time"), std::string::npos) << err_.str();
}

TEST_F(PagoctlRunTest, NoPasswordMeansNoConnection) {
  PagoctlOptions options;
  ASSERT_TRUE(
      ParsePagoctlArguments(
          {"pagoctl", "-p", std::to_string(server_.Port()), "-u", "ed", "rm", "100"}, options)
          .run);
  PagoctlContext context{out_, err_, {}, [this] { server_.Poll(); }, {}};
  // The prompt reports failure, so no password is found. The run ends with 2 before a connection
  // is opened, as the count of accepted connections shows.
  context.passwords.prompt = [](std::string_view, std::string&) { return false; };
  EXPECT_EQ(RunPagoctl(options, context), 2);
  EXPECT_EQ(server_.Accepted(), 0);
}

}  // namespace
}  // namespace pagora
