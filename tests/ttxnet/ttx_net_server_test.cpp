// The ROZ/Uzo server between a loopback client and a recording connection: what each
// command is logged as and which connection operation it becomes, the log texts of the
// answers, objects it does not know, how the link's end is reported, and the frame
// limit before and after logon.
#include "ttxnet/ttx_net_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/roz_test_client.h"
#include "messages/message_ids.h"
#include "platform/clock.h"
#include "transport/net_test_util.h"
#include "transport/stream_socket_server.h"

namespace pagora {
namespace {

using testing_net::PollUntil;
using testing_roz::RozClient;

std::string Hex(std::uint32_t v) {
  std::ostringstream out;
  out << std::hex << v;
  return out.str();
}

// Records the server's calls as lines and its log events as "kind: text".
class RecordingConnection final : public TTXCommServer::TTXCommNotify {
 public:
  void LogEvent(std::uint32_t kind, std::string_view text) override {
    events.push_back(std::to_string(kind) + ": " + std::string(text));
  }
  void LinkTerminated(std::uint32_t code) override {
    Call("LinkTerminated " + std::to_string(code));
  }
  void Logon(std::string_view name, std::string_view password) override {
    Call("Logon " + std::string(name) + " " + std::string(password));
  }
  void Logoff() override { Call("Logoff"); }
  void WritePage(const TTXTransmitPage& page, std::uint32_t number, std::uint32_t subpage,
                 std::uint32_t flags) override {
    Call("WritePage " + Hex(number) + " " + std::to_string(subpage) + " " + std::to_string(flags) +
         " rows " + std::to_string(page.IsPacketPresent(1)));
  }
  void WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t number,
                    std::uint32_t flags) override {
    Call("WritePageSet " + Hex(number) + " " + std::to_string(set.Count()) + " " +
         std::to_string(flags));
  }
  void ReadPage(std::uint32_t number, std::uint32_t subpage) override {
    Call("ReadPage " + Hex(number) + " " + std::to_string(subpage));
  }
  void ReadPageSet(std::uint32_t number) override { Call("ReadPageSet " + Hex(number)); }
  void DeletePage(std::uint32_t number, std::uint32_t subpage, bool renumber) override {
    Call("DeletePage " + Hex(number) + " " + std::to_string(subpage) + " " +
         std::to_string(renumber));
  }
  void DeletePageSet(std::uint32_t number) override { Call("DeletePageSet " + Hex(number)); }
  void DeletePageRange(std::uint32_t first, std::uint32_t last) override {
    Call("DeletePageRange " + Hex(first) + " " + Hex(last));
  }
  void IncludePageSet(std::uint32_t number) override { Call("IncludePageSet " + Hex(number)); }
  void ExcludePageSet(std::uint32_t number) override { Call("ExcludePageSet " + Hex(number)); }
  void BeginTransaction() override { Call("BeginTransaction"); }
  void CancelTransaction() override { Call("CancelTransaction"); }
  void CommitTransaction() override { Call("CommitTransaction"); }
  void GenericCommand(std::string_view text) override { Call("Generic " + std::string(text)); }
  std::uint32_t LogonAttemptDelay() override {
    if (trace_delays) Call("LogonAttemptDelay");
    if (logon_delays.empty()) return 0;
    const std::uint32_t delay = logon_delays.front();
    logon_delays.erase(logon_delays.begin());
    return delay;
  }
  void CommandTooLong(bool configuration, bool before_logon) override {
    Call(std::string("TooLong ") + (configuration ? "generic" : "command") +
         (before_logon ? " before logon" : " after logon"));
  }
  void PeerRefused(std::uint32_t message_id, std::uint64_t figure) override {
    Call("Refused " + std::to_string(message_id) + " " + std::to_string(figure));
  }
  bool IsLoggedOn() const override { return logged_on; }
  std::string LoggableCommandText(std::string_view text) const override {
    return "masked(" + std::string(text) + ")";
  }

  std::vector<std::string> calls;
  std::vector<std::string> events;
  bool logged_on = false;
  // What LogonAttemptDelay answers, one value per attempt (then 0), and whether the
  // question is among the calls.
  std::vector<std::uint32_t> logon_delays;
  bool trace_delays = false;
  std::function<void()> on_call;

 private:
  void Call(std::string line) {
    calls.push_back(std::move(line));
    if (on_call) on_call();
  }
};

class TTXNetServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(listener_.Listen("127.0.0.1", 0), NetOk());
    listener_notify_.on_client = [this] {
      EXPECT_EQ(listener_.AcceptClient(server_.SocketNotify()), NetOk());
    };
    client_ = std::make_unique<RozClient>(listener_.LocalPort());
    ASSERT_TRUE(
        PollUntil([&] { return client_->IsConnected() && server_.CanSend(); }, [&] { Pump(); }));
    peer_ = server_.ClientName();
    ASSERT_EQ(peer_.rfind("127.0.0.1/", 0), 0u) << peer_;
    ASSERT_EQ(connection_.events, (std::vector<std::string>{"4: Client " + peer_ + " connected"}));
    connection_.events.clear();
  }
  void Pump() {
    listener_.Poll();
    server_.Poll();
    client_->Poll();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    return PollUntil(done, [this] { Pump(); });
  }
  void PumpIdle(int rounds = 50) {
    for (int i = 0; i < rounds; ++i) Pump();
  }
  // The calls and events the next command causes.
  void ExpectCommand(const std::function<bool(RozClient&)>& send, const std::string& call,
                     const std::string& logged) {
    connection_.calls.clear();
    connection_.events.clear();
    ASSERT_TRUE(send(*client_));
    ASSERT_TRUE(PumpUntil([&] { return !connection_.calls.empty(); }));
    EXPECT_EQ(connection_.calls, (std::vector<std::string>{call}));
    EXPECT_EQ(connection_.events,
              (std::vector<std::string>{"1: " + logged + " received from " + peer_}));
  }

  RecordingConnection connection_;
  TTXNetServer server_{connection_};
  testing_net::RecordingServerNotify listener_notify_;
  StreamSocketServer listener_{&listener_notify_};
  std::unique_ptr<RozClient> client_;
  std::string peer_;
};

TEST_F(TTXNetServerTest, EveryCommandIsLoggedAndPassedOn) {
  struct Case {
    std::function<bool(RozClient&)> send;
    std::string call;
    std::string logged;
  };
  TTXTransmitPage page;
  page.SetText(1, 0, "text");
  MultiTTXTransmitPage set;
  for (int i = 0; i < 3; ++i) set.AppendWithAttributes(page);
  const std::vector<Case> cases = {
      {[](RozClient& c) { return c.Logon("Editor", "pw123"); }, "Logon Editor pw123",
       "Logon by Editor"},
      {[](RozClient& c) { return c.SendParameterless<TTXLogoffCmd>(); }, "Logoff", "Logoff"},
      {[&](RozClient& c) { return c.WritePage(page, 0x1A0, 2, 3); }, "WritePage 1a0 2 3 rows 1",
       "Write page 1a0.2"},
      {[&](RozClient& c) { return c.WritePageSet(set, 0x1A0, 1); }, "WritePageSet 1a0 3 1",
       "Write page set 1a0, 3 pages"},
      {[](RozClient& c) { return c.ReadPage(0x100, 0); }, "ReadPage 100 0", "Read page 100.0"},
      {[](RozClient& c) { return c.ReadPageSet(0x8fe); }, "ReadPageSet 8fe", "Read page set 8fe"},
      {[](RozClient& c) {
         IO_TTXDeletePageCmd_NS_::OObj del;
         del.command.page_number = 0x123;
         del.command.subpage_index = 4;
         del.command.renumber = 7;
         return c.Send(del);
       },
       "DeletePage 123 4 1", "Delete page 123.4"},
      {[](RozClient& c) { return c.DeletePageSet(0x456); }, "DeletePageSet 456",
       "Delete page set 456"},
      {[](RozClient& c) {
         IO_TTXIncludeMultiPageCmd_NS_::OObj inc;
         inc.command.page_number = 0x200;
         return c.Send(inc);
       },
       "IncludePageSet 200", "Include page set 200"},
      {[](RozClient& c) {
         IO_TTXExcludeMultiPageCmd_NS_::OObj exc;
         exc.command.page_number = 0x201;
         return c.Send(exc);
       },
       "ExcludePageSet 201", "Exclude page set 201"},
      {[](RozClient& c) { return c.SendParameterless<TTXBeginTransactionCmd>(); },
       "BeginTransaction", "Begin transaction"},
      {[](RozClient& c) { return c.SendParameterless<TTXCancelTransactionCmd>(); },
       "CancelTransaction", "Cancel transaction"},
      {[](RozClient& c) { return c.SendParameterless<TTXCommitTransactionCmd>(); },
       "CommitTransaction", "Commit transaction"},
      {[](RozClient& c) { return c.Generic("SET Users.Editor.Password=x"); },
       "Generic SET Users.Editor.Password=x", "Generic( masked(SET Users.Editor.Password=x) )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ExpectCommand(c.send, c.call, c.logged);
    // The password is passed on, never logged.
    for (const std::string& event : connection_.events) {
      EXPECT_EQ(event.find("pw123"), std::string::npos);
    }
  }
}

TEST_F(TTXNetServerTest, AnswersAreSentAndLogged) {
  TTXTransmitPage page;
  page.SetPageNumber(0x1A0);
  page.SetSubcode(5);
  page.SetText(1, 0, "x");
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(page);
  set.AppendWithAttributes(page);
  const MultiTTXTransmitPage empty;
  struct Case {
    std::function<void()> send;
    std::string answer;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {[&] { server_.SendPage(page); }, "Page 1a0.5", "Page 1a0.5 sent to " + peer_},
      {[&] { server_.SendPageSet(set); }, "PageSet 1a0 2", "Page set 1a0 sent to " + peer_},
      {[&] { server_.SendPageSet(empty); }, "PageSet 0 0", "Empty page set ?"},
      {[&] { server_.SendResult(5); }, "Reply 5", "ROZ/Uzo: Not logged on"},
      {[&] { server_.SendResult(14); }, "Reply 14", "ROZ/Uzo: Unknown/New reply from server"},
      {[&] { server_.SendText("Complete"); }, "Generic Complete",
       "Generic( Complete ) sent to " + peer_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    connection_.events.clear();
    ASSERT_TRUE(server_.CanSend());
    const std::size_t before = client_->answers.size();
    c.send();
    EXPECT_FALSE(server_.CanSend());  // busy until the object has gone
    ASSERT_TRUE(PumpUntil([&] { return client_->answers.size() > before && server_.CanSend(); }));
    EXPECT_EQ(client_->answers.back(), c.answer);
    EXPECT_EQ(connection_.events, (std::vector<std::string>{"2: " + c.logged}));
  }
}

TEST_F(TTXNetServerTest, UnknownAndUndecodableObjectsGetNothingAndTheLinkGoesOn) {
  IO_OutputObject unknown(19);
  ASSERT_TRUE(client_->Send(unknown));
  PumpIdle();
  // A frame of bytes that are no BER object at all.
  ASSERT_TRUE(client_->SendRaw(std::string("\xC0\x05\x01\x02garbage\xC0", 12)));
  PumpIdle();
  EXPECT_TRUE(connection_.calls.empty());
  EXPECT_TRUE(connection_.events.empty());
  EXPECT_TRUE(client_->answers.empty());
  ExpectCommand([](RozClient& c) { return c.SendParameterless<TTXLogoffCmd>(); }, "Logoff",
                "Logoff");
}

TEST_F(TTXNetServerTest, FramesAreSmallUntilTheConnectionIsLoggedOn) {
  TTXTransmitPage page;
  for (int row = 1; row <= 23; ++row) page.SetText(row, 0, "a full row of text on this page");
  MultiTTXTransmitPage big;  // about 75 KB on the wire
  for (int i = 0; i < 64; ++i) big.AppendWithAttributes(page);
  ASSERT_TRUE(client_->WritePageSet(big, 0x300, 1));
  // Dropped, larger than the limit before logon, but not left unanswered.
  ASSERT_TRUE(PumpUntil([&] { return !connection_.calls.empty(); }));
  EXPECT_EQ(connection_.calls, (std::vector<std::string>{"TooLong command before logon"}));
  connection_.calls.clear();
  PumpIdle();
  EXPECT_TRUE(connection_.calls.empty());

  connection_.on_call = [this] { connection_.logged_on = true; };
  ExpectCommand([](RozClient& c) { return c.Logon("Editor", "pw"); }, "Logon Editor pw",
                "Logon by Editor");
  EXPECT_EQ(server_.MessageConnection().MaxFrameSize(), IO_NetClient::kMaxReceivedFrameSize);
  ExpectCommand([&](RozClient& c) { return c.WritePageSet(big, 0x300, 1); },
                "WritePageSet 300 64 1", "Write page set 300, 64 pages");

  connection_.on_call = [this] { connection_.logged_on = false; };
  ExpectCommand([](RozClient& c) { return c.SendParameterless<TTXLogoffCmd>(); }, "Logoff",
                "Logoff");
  EXPECT_EQ(server_.MessageConnection().MaxFrameSize(), TTXNetServer::Limits{}.frame_before_logon);
}

// A frame cut at the limit: the commands complete before the cut are passed on, the
// cut one is refused by kind; a cut frame that begins no command closes the link.
TEST_F(TTXNetServerTest, AFrameCutAtTheLimitIsStillAnswered) {
  const std::size_t limit = TTXNetServer::Limits{}.frame_before_logon;
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "Editor";
  logon.command.password = "pw";
  IO_TTXGenericCmd_NS_::OObj generic;
  generic.command.text = std::string(limit, 'g');
  IO_TTXReadPageCmd_NS_::OObj read;
  read.command.page_number = 0x100;
  IO_OutputObject unknown(19);
  IO_TTXWriteMultiPageCmd_NS_::OObj write;
  TTXTransmitPage page;
  for (int row = 1; row <= 23; ++row) page.SetText(row, 0, "a full row of text on this page");
  for (int i = 0; i < 64; ++i) write.command.page_set.AppendWithAttributes(page);
  struct Case {
    std::string what;
    std::vector<IO_OutputObject*> objects;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a generic", {&generic}, {"TooLong generic before logon"}},
      {"a read, then a write", {&read, &write}, {"ReadPage 100 0", "TooLong command before logon"}},
      {"a logon, then a write",
       {&logon, &write},
       {"Logon Editor pw", "TooLong command before logon"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connection_.calls.clear();
    ASSERT_TRUE(client_->SendRaw(testing_roz::SlipFrame(c.objects)));
    ASSERT_TRUE(PumpUntil([&] { return connection_.calls.size() >= c.calls.size(); }));
    PumpIdle();
    EXPECT_EQ(connection_.calls, c.calls);
  }
  // An object of no command type at the start of an endless frame: closed, with a reason.
  connection_.calls.clear();
  std::string frame = testing_roz::SlipFrame({&unknown});
  frame.pop_back();
  ASSERT_TRUE(client_->SendRaw(frame + std::string(limit, 'x')));
  ASSERT_TRUE(PumpUntil([&] { return !client_->terminations().empty(); }));
  EXPECT_EQ(connection_.calls,
            (std::vector<std::string>{"Refused " + std::to_string(msg::kFrameNotACommand) + " " +
                                          std::to_string(limit),
                                      "LinkTerminated 0"}));
}

// A logon the throttle holds: it and what follows it wait, in order, until it is due;
// nothing more is read from the peer meanwhile; the main loop is not held up.
TEST_F(TTXNetServerTest, AHeldLogonWaitsWithWhatFollowsIt) {
  ManualClock clock(1'700'000'000'000, 5000);
  ScopedClock installed(clock);
  connection_.logon_delays = {250, 1000};
  connection_.trace_delays = true;
  IO_TTXLogonCmd_NS_::OObj first;
  first.command.user_name = "Editor";
  first.command.password = "one";
  IO_TTXLogonCmd_NS_::OObj second;
  second.command.user_name = "Editor";
  second.command.password = "two";
  IO_TTXReadPageCmd_NS_::OObj read;
  read.command.page_number = 0x100;
  // One frame: Logon, ReadPage, Logon; then a frame of its own.
  ASSERT_TRUE(client_->SendRaw(testing_roz::SlipFrame({&first, &read, &second})));
  ASSERT_TRUE(PumpUntil([&] { return !connection_.calls.empty(); }));
  ASSERT_TRUE(server_.HoldingLogon());
  ASSERT_TRUE(client_->SendRaw(testing_roz::SlipFrame({&read})));
  PumpIdle();
  EXPECT_EQ(connection_.calls, (std::vector<std::string>{"LogonAttemptDelay"}));

  clock.Advance(249);
  PumpIdle();
  EXPECT_EQ(connection_.calls.size(), 1u);
  clock.Advance(1);
  PumpIdle();
  EXPECT_EQ(connection_.calls, (std::vector<std::string>{"LogonAttemptDelay", "Logon Editor one",
                                                         "ReadPage 100 0", "LogonAttemptDelay"}));
  EXPECT_TRUE(server_.HoldingLogon());

  clock.Advance(1000);
  ASSERT_TRUE(PumpUntil([&] { return connection_.calls.size() == 6; }));
  EXPECT_EQ(connection_.calls,
            (std::vector<std::string>{"LogonAttemptDelay", "Logon Editor one", "ReadPage 100 0",
                                      "LogonAttemptDelay", "Logon Editor two", "ReadPage 100 0"}));
  EXPECT_FALSE(server_.HoldingLogon());
  // Held logons were logged when they were passed on, never with their password.
  for (const std::string& event : connection_.events) {
    EXPECT_EQ(event.find("one"), std::string::npos);
    EXPECT_EQ(event.find("two"), std::string::npos);
  }
}

// While a logon is held, the answers to what came before it still go out.
TEST_F(TTXNetServerTest, AnswersBeforeAHeldLogonGoOutMeanwhile) {
  ManualClock clock(1'700'000'000'000, 5000);
  ScopedClock installed(clock);
  connection_.logon_delays = {1000};
  connection_.on_call = [this] {
    if (connection_.calls.back() == "ReadPage 100 0") server_.SendResult(5);
  };
  IO_TTXReadPageCmd_NS_::OObj read;
  read.command.page_number = 0x100;
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "Editor";
  ASSERT_TRUE(client_->SendRaw(testing_roz::SlipFrame({&read, &logon})));
  ASSERT_TRUE(PumpUntil([&] { return !client_->answers.empty(); }));
  EXPECT_EQ(client_->answers, std::vector<std::string>{"Reply 5"});
  EXPECT_TRUE(server_.HoldingLogon());
  EXPECT_EQ(connection_.calls, std::vector<std::string>{"ReadPage 100 0"});
  clock.Advance(1000);
  ASSERT_TRUE(PumpUntil([&] { return connection_.calls.size() == 2; }));
  EXPECT_EQ(connection_.calls.back(), "Logon Editor ");
}

// A peer that piles commands up behind a held logon is cut off.
TEST_F(TTXNetServerTest, TooManyCommandsBehindAHeldLogonCloseTheLink) {
  ManualClock clock(1'700'000'000'000, 5000);
  ScopedClock installed(clock);
  connection_.logon_delays = {4000};
  connection_.trace_delays = true;
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "Editor";
  IO_TTXParameterlessCmdOObj<TTXLogoffCmd> logoff;
  // The logon and as many commands as may wait behind it, and one more, all at once.
  std::string frame = testing_roz::SlipFrame({&logon});
  for (std::size_t i = 0; i < TTXNetServer::kMaxHeldCommands; ++i) {
    frame += testing_roz::SlipFrame({&logoff});
  }
  ASSERT_TRUE(client_->SendRaw(frame));
  ASSERT_TRUE(PumpUntil([&] { return !client_->terminations().empty(); }));
  EXPECT_EQ(connection_.calls,
            (std::vector<std::string>{"LogonAttemptDelay",
                                      "Refused " + std::to_string(msg::kTooManyHeldCommands) +
                                          " " + std::to_string(TTXNetServer::kMaxHeldCommands),
                                      "LinkTerminated 0"}));
}

TEST(TTXNetServerEndTest, AResetIsReportedAsItsCommunicationErrorAndACloseAsZero) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "reset" : "close");
    RecordingConnection connection;
    TTXNetServer server(connection);
    testing_net::RecordingServerNotify listener_notify;
    StreamSocketServer listener(&listener_notify);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0), NetOk());
    listener_notify.on_client = [&] {
      EXPECT_EQ(listener.AcceptClient(server.SocketNotify()), NetOk());
    };
    SocketOptions options;
    options.hard_close = hard;
    RozClient client(listener.LocalPort(), &options);
    const auto pump = [&] {
      listener.Poll();
      server.Poll();
      client.Poll();
    };
    ASSERT_TRUE(PollUntil([&] { return client.IsConnected() && server.CanSend(); }, pump));
    client.Close();
    ASSERT_TRUE(PollUntil([&] { return !connection.calls.empty(); }, pump));
    EXPECT_EQ(connection.calls,
              (std::vector<std::string>{hard ? "LinkTerminated 3018" : "LinkTerminated 0"}));
    EXPECT_FALSE(server.CanSend());
  }
}

}  // namespace
}  // namespace pagora
