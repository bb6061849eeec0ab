// The communication manager with its connections and ROZ/Uzo servers, driven by real
// loopback clients: logon and refusals, single commands and transactions, reads,
// the listener's restart, resets, two clients, and what hostile peers may hold.
#include "access/ttx_communication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "access/configuration_commands.h"
#include "access/editorial_link_fixture.h"
#include "base/ini_file.h"
#include "transport/io_net_code.h"
#include "transport/io_object_encoder.h"
#include "transport/slip_encoder.h"
#include "transport/stream_socket_server.h"
#include "ttxnet/ttx_net_server.h"

namespace pagora {
namespace {

using testing_roz::EditorialLink;
using testing_roz::MakePage;
using testing_roz::MakeSet;
using testing_roz::RozClient;
using Args = std::vector<std::vector<std::string>>;

class TTXCommunicationTest : public EditorialLink {};

// What a listen on a port that another socket holds gives.
// The listen error of a port that another socket holds: where and the system's reason.
std::string PortTaken(std::uint16_t port) {
  return std::string(NetErrorText(MakeNetError(NetCode::kConnectError))) + " on 127.0.0.1:" +
         std::to_string(port) + ": Address already in use";
}

TEST_F(TTXCommunicationTest, WriteAfterLogonIsAnsweredAndOnAir) {
  auto client = Connect();
  LogOn(*client);
  ASSERT_TRUE(client->WritePage(MakePage(0x100, "hello"), 0x100));
  EXPECT_EQ(Answer(*client), "Reply 0");
  EXPECT_TRUE(OnAir(0x100));
  const std::string name = comm_.ConnectionAt(0).Name();
  EXPECT_EQ(name.rfind("Net-127.0.0.1/", 0), 0u) << name;
  EXPECT_EQ(messages_.ArgumentsOf(msg::kPageInserted), (Args{{"Administrator", "100"}}));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLinkConnected), (Args{{name}}));

  ASSERT_TRUE(client->WritePage(MakePage(0x100, "again"), 0x100));
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->DeletePageSet(0x100));
  EXPECT_EQ(Answer(*client), "Reply 0");
  EXPECT_FALSE(OnAir(0x100));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kPageChanged), (Args{{"Administrator", "100"}}));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kPageRemoved), (Args{{"Administrator", "100"}}));
}

TEST_F(TTXCommunicationTest, RefusedCommandsGetTheirCodeAndMessage) {
  struct Case {
    const char* what;
    std::function<void(UserDatabase&)> prepare;
    const char* user;  // nullptr: no logon
    std::function<bool(RozClient&)> command;
    const char* reply;
    std::uint32_t message;
    std::vector<std::string> message_tail;  // the arguments after the connection name
  };
  const std::vector<Case> cases = {
      {"write without logon",
       nullptr,
       nullptr,
       [](RozClient& c) { return c.WritePage(MakePage(0x100, "x"), 0x100); },
       "Reply 5",
       msg::kNotLoggedOn,
       {""}},
      {"wrong password",
       nullptr,
       nullptr,
       [](RozClient& c) { return c.Logon("Administrator", "wrong"); },
       "Reply 1",
       msg::kWrongPassword,
       {"Administrator"}},
      {"unknown user",
       nullptr,
       nullptr,
       [](RozClient& c) { return c.Logon("Nobody", "secret"); },
       "Reply 1",
       msg::kUnknownUser,
       {"Nobody"}},
      {"no right to write",
       [](UserDatabase& users) { users.user(1).can_write_pages = Sequence(); },
       "User",
       [](RozClient& c) { return c.WritePage(MakePage(0x100, "x"), 0x100); },
       "Reply 1",
       msg::kUnauthorisedAccess,
       {"User"}},
      {"page 1FF, logged on",
       nullptr,
       "Administrator",
       [](RozClient& c) { return c.WritePage(MakePage(0x1FF, "x"), 0x1FF); },
       "Reply 6",
       msg::kIllegalPageNumber,
       {"Administrator"}},
      {"page 1FF before the user is looked at",
       nullptr,
       nullptr,
       [](RozClient& c) { return c.WritePage(MakePage(0x1FF, "x"), 0x1FF); },
       "Reply 6",
       msg::kIllegalPageNumber,
       {""}},
      {"read of a missing page",
       nullptr,
       "Administrator",
       [](RozClient& c) { return c.ReadPage(0x345); },
       "Reply 10",
       msg::kPageDoesNotExist,
       {"Administrator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refusals of one peer are logged once per period: each case starts a period anew.
    time_.clock.Advance(LogonThrottle::kLogPeriodMs);
    ASSERT_TRUE(PumpUntil([&] { return comm_.NetworkConnectionCount() == 0; }));
    if (c.prepare) c.prepare(*comm_.Users());
    auto client = Connect();
    if (c.user != nullptr) LogOn(*client, c.user);
    const int before = messages_.Count(c.message);
    ASSERT_TRUE(c.command(*client));
    EXPECT_EQ(Answer(*client), c.reply);
    const Args args = messages_.ArgumentsOf(c.message);
    ASSERT_EQ(static_cast<int>(args.size()), before + 1);
    std::vector<std::string> expected = {comm_.ConnectionAt(comm_.ConnectionCount() - 1).Name()};
    expected.insert(expected.end(), c.message_tail.begin(), c.message_tail.end());
    EXPECT_EQ(args.back(), expected);
    EXPECT_FALSE(OnAir(0x100));
    Forget(*client);
  }
}

TEST_F(TTXCommunicationTest, TransactionReachesTheAirOnlyAtCommit) {
  auto client = Connect();
  LogOn(*client);
  ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 0");
  for (std::uint32_t page : {0x100u, 0x101u, 0x102u}) {
    ASSERT_TRUE(client->WritePage(MakePage(page, "t"), page));
    EXPECT_EQ(Answer(*client), "Reply 0");
  }
  PumpIdle();
  for (std::uint32_t page : {0x100u, 0x101u, 0x102u}) EXPECT_FALSE(OnAir(page)) << page;
  EXPECT_EQ(messages_.Count(msg::kPageInserted), 0);

  ASSERT_TRUE(client->SendParameterless<TTXCommitTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 0");
  for (std::uint32_t page : {0x100u, 0x101u, 0x102u}) EXPECT_TRUE(OnAir(page)) << page;
  EXPECT_EQ(messages_.Count(msg::kPageInserted), 3);
  EXPECT_TRUE(comm_.ConnectionAt(0).SingleCommandMode());
}

TEST_F(TTXCommunicationTest, CancelAndEmptyCommitReturnToSingleCommands) {
  auto client = Connect();
  LogOn(*client);
  ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->WritePage(MakePage(0x100, "t"), 0x100));
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->SendParameterless<TTXCancelTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 13");
  EXPECT_EQ(comm_.ConnectionAt(0).PendingTransaction().Count(), 0u);
  EXPECT_FALSE(OnAir(0x100));

  ASSERT_TRUE(client->WritePage(MakePage(0x101, "at once"), 0x101));
  EXPECT_EQ(Answer(*client), "Reply 0");
  EXPECT_TRUE(OnAir(0x101));

  ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->SendParameterless<TTXCommitTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 11");
  ASSERT_TRUE(client->WritePage(MakePage(0x102, "at once"), 0x102));
  EXPECT_EQ(Answer(*client), "Reply 0");
  EXPECT_TRUE(OnAir(0x102));
}

TEST_F(TTXCommunicationTest, ReadSendsThePageBeforeItsReply) {
  auto client = Connect();
  LogOn(*client);
  ASSERT_TRUE(client->WritePageSet(MakeSet(0x1A0, 3), 0x1A0));
  EXPECT_EQ(Answer(*client), "Reply 0");

  ASSERT_TRUE(client->ReadPage(0x1A0, 1));
  EXPECT_EQ(Answers(*client, 2), (std::vector<std::string>{"Page 1a0.2", "Reply 0"}));
  ASSERT_TRUE(client->ReadPageSet(0x1A0));
  EXPECT_EQ(Answers(*client, 2), (std::vector<std::string>{"PageSet 1a0 3", "Reply 0"}));
  ASSERT_EQ(client->pages.size(), 2u);
  EXPECT_EQ(client->pages[1].Subpage(2).Subcode(), 3);

  // In a transaction the reads' results follow the commit, then its reply.
  ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->ReadPage(0x1A0, 0));
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->ReadPage(0x1A0, 2));
  EXPECT_EQ(Answer(*client), "Reply 0");
  ASSERT_TRUE(client->SendParameterless<TTXCommitTransactionCmd>());
  EXPECT_EQ(Answers(*client, 3), (std::vector<std::string>{"Page 1a0.1", "Page 1a0.3", "Reply 0"}));
}

TEST_F(TTXCommunicationTest, LogonAndReadInOneFrameAreAnsweredInOrder) {
  auto client = Connect();
  LogOn(*client);
  ASSERT_TRUE(client->WritePage(MakePage(0x100, "x"), 0x100));
  EXPECT_EQ(Answer(*client), "Reply 0");
  auto second = Connect();
  // Two objects in one SLIP frame, as one client sends them.
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "User";
  logon.command.password = kPassword;
  IO_TTXReadPageCmd_NS_::OObj read;
  read.command.page_number = 0x100;
  std::string frame;
  {
    LargeBuffer<char, 4096> buffer;
    SLIP_Encoder sink(buffer);
    IO_ObjectEncoder encoder;
    sink.BeginFrame();
    encoder.Encode(logon, sink);
    encoder.Encode(read, sink);
    sink.EndFrame();
    for (auto c = buffer.Begin(); !c.AtEnd();) frame.push_back(c.Next());
  }
  ASSERT_TRUE(second->SendRaw(frame));
  EXPECT_EQ(Answers(*second, 3), (std::vector<std::string>{"Reply 0", "Page 100.0", "Reply 0"}));
}

TEST_F(TTXCommunicationTest, ListenerThatFailsClosesItsClientsAndComesBackAfter10001Ms) {
  auto client = Connect();
  LogOn(*client);
  static_cast<NetServerNotify&>(comm_).ListenerTerminated(MakeNetError(NetCode::kListenError));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kNetServerTerminated), (Args{{"Net", "Net: Listen error"}}));
  Pump();  // this pass closes the clients and drops the listener
  EXPECT_EQ(comm_.GetListenerState(), TTXCommunication::ListenerState::kWaitingToRestart);
  Pump();  // and the next one destroys the closed connections
  EXPECT_EQ(comm_.ConnectionCount(), 0u);
  EXPECT_TRUE(PumpUntil([&] { return !client->terminations().empty(); }));

  // Somebody else holds the port meanwhile: the first retry fails.
  testing_net::RecordingServerNotify other_notify;
  StreamSocketServer other(&other_notify);
  ASSERT_EQ(other.Listen("127.0.0.1", port_), NetOk());
  time_.clock.Advance(10000);
  Pump();
  EXPECT_EQ(messages_.Count(msg::kListenError), 0);
  time_.clock.Advance(1);
  Pump();
  EXPECT_EQ(messages_.Count(msg::kListenError), 1);
  EXPECT_EQ(comm_.GetListenerState(), TTXCommunication::ListenerState::kWaitingToRestart);

  other.Close();
  time_.clock.Advance(10001);
  Pump();
  EXPECT_EQ(comm_.GetListenerState(), TTXCommunication::ListenerState::kListening);
  EXPECT_EQ(messages_.Count(msg::kNetServerStarted), 2);
  auto again = Connect();
  LogOn(*again);
}

TEST_F(TTXCommunicationTest, ClientResetIsReportedAndNormalCloseIsNot) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "reset" : "normal close");
    SocketOptions options;
    options.hard_close = hard;
    auto client = Connect(&options);
    LogOn(*client);
    const std::string name = comm_.ConnectionAt(0).Name();
    client->Close();
    EXPECT_TRUE(PumpUntil([&] { return comm_.ConnectionCount() == 0; }));
    const Args errors = messages_.ArgumentsOf(msg::kLinkError);
    if (hard) {
      EXPECT_EQ(errors, (Args{{name, "Net: Net reset or remote client hard close"}}));
    } else {
      EXPECT_TRUE(errors.empty());
    }
    EXPECT_EQ(messages_.ArgumentsOf(msg::kLinkDisconnected).back(), (std::vector{name}));
    Forget(*client);
  }
}

TEST_F(TTXCommunicationTest, TwoClientsAtOnceEachGetTheirAnswersAndTheirChanges) {
  auto editor = Connect();
  auto other = Connect();
  LogOn(*editor, "Administrator");
  LogOn(*other, "User");
  // The editor's open transaction does not claim the other client's change.
  ASSERT_TRUE(editor->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*editor), "Reply 0");
  ASSERT_TRUE(editor->WritePage(MakePage(0x100, "editor"), 0x100));
  ASSERT_TRUE(other->WritePage(MakePage(0x200, "other"), 0x200));
  EXPECT_EQ(Answer(*editor), "Reply 0");
  EXPECT_EQ(Answer(*other), "Reply 0");
  EXPECT_EQ(messages_.ArgumentsOf(msg::kPageInserted), (Args{{"User", "200"}}));
  ASSERT_TRUE(editor->SendParameterless<TTXCommitTransactionCmd>());
  EXPECT_EQ(Answer(*editor), "Reply 0");
  EXPECT_EQ(messages_.ArgumentsOf(msg::kPageInserted),
            (Args{{"User", "200"}, {"Administrator", "100"}}));
  EXPECT_TRUE(OnAir(0x100));
  EXPECT_TRUE(OnAir(0x200));
  PumpIdle();
  EXPECT_EQ(editor->answers.size(), 4u);
  EXPECT_EQ(other->answers.size(), 2u);
}

TEST_F(TTXCommunicationTest, RemovedUserLosesItsNetworkConnections) {
  auto first = Connect();
  auto second = Connect();
  auto admin = Connect();
  LogOn(*first, "User");
  LogOn(*second, "user");
  LogOn(*admin, "Administrator");
  EXPECT_EQ(comm_.Users()->Remove(std::vector<std::string>{"Users", "User"}).text, "Complete");
  EXPECT_EQ(comm_.ConnectionAt(0).UserName(), "?");
  EXPECT_EQ(comm_.ConnectionAt(0).User(), nullptr);
  Pump();
  ASSERT_EQ(comm_.ConnectionCount(), 1u);
  EXPECT_EQ(comm_.ConnectionAt(0).UserName(), "Administrator");
  EXPECT_TRUE(PumpUntil([&] { return !first->terminations().empty(); }));
  EXPECT_TRUE(PumpUntil([&] { return !second->terminations().empty(); }));
}

class FixedCommands final : public ConfigurationCommands {
 public:
  std::string RunCommand(std::string_view text, const UserRecord* user) override {
    return "ran " + std::string(text) + " for " + user->name;
  }
  std::string MaskedCommandText(std::string_view text) const override {
    return std::string(text.substr(0, text.find('='))) + "=*****";
  }
};

TEST_F(TTXCommunicationTest, GenericCommandsNeedLogonRightsAndATree) {
  auto client = Connect();
  ASSERT_TRUE(client->Generic("GET Version"));
  EXPECT_EQ(Answer(*client), "Generic Please logon");
  EXPECT_EQ(messages_.Count(msg::kNotLoggedOn), 1);

  LogOn(*client, "User");
  ASSERT_TRUE(client->Generic("GET Version"));
  EXPECT_EQ(Answer(*client), "Generic Not supported");
  comm_.Users()->user(1).flags = 0;
  ASSERT_TRUE(client->Generic("GET Version"));
  EXPECT_EQ(Answer(*client), "Generic Access denied");

  FixedCommands commands;
  comm_.SetConfigurationCommands(&commands);
  auto second = Connect();
  LogOn(*second);
  ASSERT_TRUE(second->Generic("SET Users.Editor.Password=topsecret"));
  EXPECT_EQ(Answer(*second), "Generic ran SET Users.Editor.Password=topsecret for Administrator");
  // Neither the logon password nor the hidden value reaches the log.
  bool logged_command = false;
  for (const auto& args : messages_.ArgumentsOf(msg::kLinkCommand)) {
    for (const std::string& arg : args) {
      EXPECT_EQ(arg.find(kPassword), std::string::npos) << arg;
      EXPECT_EQ(arg.find("topsecret"), std::string::npos) << arg;
    }
    logged_command |= args.back().rfind("Generic( SET Users.Editor.Password=***** )", 0) == 0;
  }
  EXPECT_TRUE(logged_command);
}

// --- Hostile peers ----------------------------------------------------------------------

TEST_F(TTXCommunicationTest, ConnectionsBeyondTheCapAreRefused) {
  TTXCommunication::NetLimits limits;
  limits.max_connections = 2;
  comm_.SetNetLimits(limits);
  // Both logged on: no idle connection can make room.
  auto first = Connect();
  LogOn(*first);
  auto second = Connect();
  LogOn(*second);
  std::vector<std::unique_ptr<RozClient>> refused;
  for (int i = 0; i < 5; ++i) {
    refused.push_back(std::make_unique<RozClient>(port_));
    clients_.push_back(refused.back().get());
  }
  EXPECT_TRUE(PumpUntil([&] {
    for (const auto& c : refused) {
      if (c->terminations().empty()) return false;
    }
    return true;
  }));
  EXPECT_EQ(comm_.NetworkConnectionCount(), 2u);
  // One report, not one per refused peer.
  EXPECT_EQ(messages_.ArgumentsOf(msg::kAcceptFailed),
            (Args{{"Net", std::string(NetErrorText(MakeNetError(NetCode::kNoResources)))}}));

  // A slot that comes free takes the next client.
  second->Close();
  EXPECT_TRUE(PumpUntil([&] { return comm_.NetworkConnectionCount() == 1; }));
  auto third = Connect();
  LogOn(*third);
}

TEST_F(TTXCommunicationTest, IdlePeersDoNotKeepAnEditorOut) {
  // 64 peers connect and never log on.
  std::vector<std::unique_ptr<RozClient>> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(std::make_unique<RozClient>(port_));
    clients_.push_back(idle.back().get());
  }
  const std::size_t cap = comm_.GetNetLimits().max_unauthenticated;
  const auto closed = [&] {
    return std::count_if(idle.begin(), idle.end(),
                         [](const auto& c) { return !c->terminations().empty(); });
  };
  // Each one beyond the cap made room by closing the oldest idle one.
  ASSERT_TRUE(PumpUntil([&] { return closed() == static_cast<long>(idle.size() - cap); }));
  EXPECT_EQ(comm_.NetworkConnectionCount(), cap);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(idle[i]->terminations().empty(), i >= idle.size() - cap) << i;
  }
  EXPECT_EQ(messages_.ArgumentsOf(msg::kIdleConnectionClosed),
            (Args{{"Net", std::to_string(cap)}}));  // once, not once per peer

  // An editor still gets in at once, and only one idle peer made room for it.
  RozClient editor(port_);
  clients_.push_back(&editor);
  ASSERT_TRUE(PumpUntil([&] { return editor.IsConnected(); }));
  LogOn(editor);
  ASSERT_TRUE(editor.WritePage(MakePage(0x100, "editor"), 0x100));
  EXPECT_EQ(Answer(editor), "Reply 0");
  EXPECT_EQ(closed(), static_cast<long>(idle.size() - cap + 1));
  EXPECT_TRUE(editor.terminations().empty());
  Forget(editor);
}

// A peer guessing passwords: after the free refusals every answer is held longer, on
// the driven clock, without holding up the loop or other clients; the refusals are
// logged once per period with their count.
TEST_F(TTXCommunicationTest, ALogonFloodIsSlowedDown) {
  auto guesser = Connect();
  auto editor = Connect();
  LogOn(*editor);
  for (std::uint32_t i = 0; i < LogonThrottle::kFreeFailures; ++i) {
    ASSERT_TRUE(guesser->Logon("Administrator", "guess"));
    EXPECT_EQ(Answer(*guesser), "Reply 1");
  }
  // Held answers: each due only when the driven clock has reached it. The guesser's
  // connection is the newest one.
  const auto held_answer = [&](RozClient& client, const std::string& password,
                               std::uint32_t hold) {
    SCOPED_TRACE(hold);
    const Connection& connection = comm_.ConnectionAt(comm_.ConnectionCount() - 1);
    const std::size_t before = client.answers.size();
    EXPECT_TRUE(client.Logon("Administrator", password));
    EXPECT_TRUE(PumpUntil([&] { return connection.LogonHeld(); }));
    time_.clock.Advance(hold - 1);
    PumpIdle();
    // Meanwhile the editor is served at once.
    EXPECT_TRUE(editor->ReadPage(0x345));
    EXPECT_EQ(Answer(*editor), "Reply 10");
    EXPECT_EQ(client.answers.size(), before);
    time_.clock.Advance(1);
    return Answer(client);
  };
  // The editor's connection was made last: make the guesser's the newest again.
  const auto reconnect = [&] {
    Forget(*guesser);
    guesser.reset();
    EXPECT_TRUE(PumpUntil([&] { return comm_.NetworkConnectionCount() == 1; }));
    guesser = Connect();
  };
  reconnect();
  EXPECT_EQ(held_answer(*guesser, "guess", 250), "Reply 1");
  EXPECT_EQ(held_answer(*guesser, "guess", 500), "Reply 1");
  EXPECT_EQ(held_answer(*guesser, "guess", 1000), "Reply 1");
  // One line for the first refusal of the period; the others are counted into the
  // report of the next one.
  EXPECT_EQ(messages_.Count(msg::kWrongPassword), 1);
  time_.clock.Advance(LogonThrottle::kLogPeriodMs);
  // A new connection from the address starts nowhere new.
  reconnect();
  const std::string name = comm_.ConnectionAt(comm_.ConnectionCount() - 1).Name();
  EXPECT_EQ(held_answer(*guesser, "guess", 2000), "Reply 1");
  EXPECT_EQ(messages_.Count(msg::kWrongPassword), 2);
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLogonRefusalsReported),
            (Args{{name, std::to_string(LogonThrottle::kFreeFailures + 3), "127.0.0.1"}}));
  // The right password is held as well (an early answer would tell it), then taken.
  EXPECT_EQ(held_answer(*guesser, kPassword, LogonThrottle::kMaxDelayMs), "Reply 0");
  // Accepted: the count starts again, the next refusal is answered at once.
  ASSERT_TRUE(guesser->Logon("Administrator", "guess"));
  EXPECT_EQ(Answer(*guesser), "Reply 1");
}

// Answers of one address go out one after the other, so parallel connections gain a
// guesser nothing; a connection whose logon is held is not closed for want of a logon
// meanwhile, but is once its refusal is out.
TEST_F(TTXCommunicationTest, ParallelGuessesFromOneAddressAreAnsweredOneAfterTheOther) {
  // The address has refusals enough for the longest hold (as earlier guesses leave it).
  for (int i = 0; i < 8; ++i) comm_.Users()->logon_throttle().Refused("127.0.0.1");
  std::vector<std::unique_ptr<RozClient>> guessers;
  for (int i = 0; i < 2; ++i) guessers.push_back(Connect());
  const std::uint32_t timeout = comm_.GetNetLimits().logon_timeout_ms;
  ASSERT_LT(LogonThrottle::kMaxDelayMs, timeout);
  ASSERT_GT(2 * LogonThrottle::kMaxDelayMs, timeout);
  // One after the other, so that the holds queue in a known order.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(guessers[i]->Logon("Administrator", "guess"));
    ASSERT_TRUE(PumpUntil([&] { return comm_.ConnectionAt(i).LogonHeld(); }));
  }
  time_.clock.Advance(LogonThrottle::kMaxDelayMs);
  EXPECT_EQ(Answer(*guessers[0]), "Reply 1");
  PumpIdle();
  EXPECT_TRUE(guessers[1]->answers.empty());
  // Past the logon time-out: the held one stays until its answer is out.
  time_.clock.Advance(LogonThrottle::kMaxDelayMs - 1);
  PumpIdle();
  EXPECT_TRUE(guessers[1]->answers.empty());
  EXPECT_TRUE(guessers[1]->terminations().empty());
  time_.clock.Advance(1);
  EXPECT_EQ(Answer(*guessers[1]), "Reply 1");
  EXPECT_TRUE(PumpUntil([&] { return !guessers[1]->terminations().empty(); }));
}

// Sends an endless frame that begins with `start`: a megabyte without END in 64 KiB
// pieces, while the server's buffers are watched; false when the link closed first.
bool SendEndlessFrame(RozClient& client, const TTXNetServer& server,
                      const std::string& start, std::size_t& most_held,
                      const std::function<void()>& pump) {
  const std::string chunk(64 * 1024, 'x');
  if (!client.SendRaw(std::string(1, '\xC0') + start)) return false;
  for (int i = 0; i < 16; ++i) {
    if (!testing_net::PollUntil([&] { return client.IsIdle() || !client.IsConnected(); }, pump)) {
      return false;
    }
    if (!client.IsConnected()) return false;
    bool sent = false;
    testing_net::PollUntil(
        [&] { return sent || !client.IsConnected(); },
        [&] {
          sent = client.SendRaw(chunk);
          pump();
        });
    if (!sent) return false;
    most_held = std::max(most_held, server.MessageConnection().BufferBytes());
  }
  return true;
}

TEST_F(TTXCommunicationTest, BeforeLogonAFrameIsKeptOnlyUpToTheBoundAndStillAnswered) {
  const std::size_t bound = comm_.GetNetLimits().frame_before_logon;
  ASSERT_GE(bound, 64u * 1024u);
  const auto pump = [this] { Pump(); };

  // An endless frame that begins a write: held to the bound, answered as not logged on.
  auto writer = Connect();
  const auto* server = dynamic_cast<const TTXNetServer*>(comm_.ConnectionAt(0).Server());
  ASSERT_NE(server, nullptr);
  IO_TTXWritePageCmd_NS_::OObj write;
  write.command.page = MakePage(0x300, "x");
  write.command.page_number = 0x300;
  const std::string frame = testing_roz::SlipFrame({&write});
  // The object's header and type number, without the rest and the closing END.
  const std::string head = frame.substr(1, 8);
  std::size_t most_held = 0;
  ASSERT_TRUE(SendEndlessFrame(*writer, *server, head, most_held, pump));
  // Answered once the bound was passed, while the rest still came in.
  EXPECT_TRUE(PumpUntil([&] { return !writer->answers.empty(); }));
  EXPECT_EQ(writer->answers, (std::vector<std::string>{"Reply 5"}));
  EXPECT_LE(most_held, bound + 2 * 4096u);
  // The rest of the frame is dropped up to its END; the link goes on.
  ASSERT_TRUE(writer->SendRaw(std::string(1, '\xC0')));
  LogOn(*writer);

  // An endless frame of bytes that are no command: closed, with the reason logged.
  auto babbler = Connect();
  const std::string name = comm_.ConnectionAt(comm_.ConnectionCount() - 1).Name();
  const auto* babbling =
      dynamic_cast<const TTXNetServer*>(comm_.ConnectionAt(comm_.ConnectionCount() - 1).Server());
  ASSERT_NE(babbling, nullptr);
  most_held = 0;
  SendEndlessFrame(*babbler, *babbling, "", most_held, pump);
  EXPECT_TRUE(PumpUntil([&] { return !babbler->terminations().empty(); }));
  EXPECT_TRUE(babbler->answers.empty());
  EXPECT_EQ(messages_.ArgumentsOf(msg::kFrameNotACommand), (Args{{name, std::to_string(bound)}}));
  EXPECT_TRUE(PumpUntil([&] { return comm_.NetworkConnectionCount() == 1; }));
}

TEST_F(TTXCommunicationTest, WritesBeyondTheBoundBeforeLogonAreRefusedAndTakenAfterIt) {
  // 64 full subpages: about 75 KB, more than a client may send before it logs on.
  const MultiTTXTransmitPage big = MakeSet(0x300, 64, 23);
  IO_TTXWriteMultiPageCmd_NS_::OObj write;
  write.command.page_set = big;
  write.command.page_number = 0x300;
  write.command.write_flags = 1;
  ASSERT_GT(testing_roz::SlipFrame({&write}).size(), comm_.GetNetLimits().frame_before_logon);

  auto client = Connect();
  ASSERT_TRUE(client->WritePageSet(big, 0x300));
  EXPECT_EQ(Answer(*client), "Reply 5");
  EXPECT_EQ(messages_.Count(msg::kNotLoggedOn), 1);
  ASSERT_TRUE(client->Generic(std::string(70 * 1024, 'G')));
  EXPECT_EQ(Answer(*client), "Generic Please logon");
  EXPECT_FALSE(OnAir(0x300));

  // A Logon and that write in one frame: the logon is answered, the write refused.
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "Administrator";
  logon.command.password = kPassword;
  const std::string both = testing_roz::SlipFrame({&logon, &write});
  ASSERT_TRUE(client->SendRaw(both));
  EXPECT_EQ(Answers(*client, 2), (std::vector<std::string>{"Reply 0", "Reply 5"}));
  EXPECT_FALSE(OnAir(0x300));

  // Logged on, the same write is taken.
  ASSERT_TRUE(client->WritePageSet(big, 0x300));
  EXPECT_EQ(Answer(*client), "Reply 0");
  EXPECT_TRUE(OnAir(0x300));
}

TEST_F(TTXCommunicationTest, ALogonAndAWriteInOneFrameGetBothReplies) {
  // 5 subpages of 23 rows: about 6 KB, the size editors send right after logging on.
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name = "Administrator";
  logon.command.password = kPassword;
  IO_TTXWriteMultiPageCmd_NS_::OObj write;
  write.command.page_set = MakeSet(0x301, 5, 23);
  write.command.page_number = 0x301;
  write.command.write_flags = 1;
  const std::string both = testing_roz::SlipFrame({&logon, &write});
  ASSERT_GT(both.size(), 4096u);

  auto client = Connect();
  ASSERT_TRUE(client->SendRaw(both));
  EXPECT_EQ(Answers(*client, 2), (std::vector<std::string>{"Reply 0", "Reply 0"}));
  EXPECT_TRUE(OnAir(0x301));
}

TEST_F(TTXCommunicationTest, SilentPeerIsClosedAfterTheLogonTimeout) {
  auto silent = Connect();
  auto editor = Connect();
  LogOn(*editor);
  time_.clock.Advance(comm_.GetNetLimits().logon_timeout_ms - 1);
  Pump();
  EXPECT_EQ(comm_.NetworkConnectionCount(), 2u);
  time_.clock.Advance(1);
  Pump();
  ASSERT_EQ(comm_.NetworkConnectionCount(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return !silent->terminations().empty(); }));
  ASSERT_TRUE(editor->WritePage(MakePage(0x100, "still here"), 0x100));
  EXPECT_EQ(Answer(*editor), "Reply 0");
}

// --- Start-up ---------------------------------------------------------------------------

TEST(TTXCommunicationStartTest, NetLinksStartOneListenerAndALaterLinkOnlyWhenEarlierFailed) {
  testing_roz::ManualTime time;
  testing::CapturedMessages messages;
  std::ostringstream console;
  TTXCarrousel carrousel;
  InterruptQueue queue{10};
  TTXRepository repository{carrousel, console};
  // A port in use makes the first link fail.
  testing_net::RecordingServerNotify busy_notify;
  StreamSocketServer busy(&busy_notify);
  ASSERT_EQ(busy.Listen("127.0.0.1", 0), NetOk());
  const std::string busy_port = std::to_string(busy.LocalPort());

  const std::string ini_path = ::testing::TempDir() + "communication_links.ini";
  std::ofstream(ini_path) << "[Communication]\nBusy=NET\nMissing=Net\nGood=net\nSecond=NET\n"
                             "[Busy]\nAddress=127.0.0.1\nPort="
                          << busy_port
                          << "\n[Missing]\nAddress=127.0.0.1\n"
                             "[Good]\nAddress=127.0.0.1\nPort=0\nLogCommands=1\nMaxConnections=3\n"
                             "[Second]\nAddress=127.0.0.1\nPort=0\n";
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(ini_path, error));

  TTXCommunication comm(carrousel, queue, repository);
  comm.StartLinks(ini);
  EXPECT_EQ(messages.ArgumentsOf(msg::kListenError), (Args{{"Busy", PortTaken(busy.LocalPort())}}));
  EXPECT_EQ(messages.ArgumentsOf(msg::kNetServerAddressMissing), (Args{{"Missing"}}));
  // The port the system chose for 0 is the one reported.
  ASSERT_NE(comm.ListenerPort(), 0);
  EXPECT_EQ(messages.ArgumentsOf(msg::kNetServerStarted),
            (Args{{"Good", "127.0.0.1", std::to_string(comm.ListenerPort())}}));
  // The failed link was to be tried again; the later one took over the listener.
  EXPECT_EQ(messages.ArgumentsOf(msg::kNetServerRetry), (Args{{"Busy", "10001"}}));
  EXPECT_EQ(comm.GetListenerState(), TTXCommunication::ListenerState::kListening);
  EXPECT_EQ(comm.GetNetLimits().max_connections, 3u);
}

TEST(TTXCommunicationStartTest, AListenerThatCannotStartIsTriedAgainEvery10001Ms) {
  testing_roz::ManualTime time;
  testing::CapturedMessages messages;
  std::ostringstream console;
  TTXCarrousel carrousel;
  InterruptQueue queue{10};
  TTXRepository repository{carrousel, console};
  testing_net::RecordingServerNotify busy_notify;
  auto busy = std::make_unique<StreamSocketServer>(&busy_notify);
  ASSERT_EQ(busy->Listen("127.0.0.1", 0), NetOk());
  const std::uint16_t port = busy->LocalPort();

  TTXCommunication comm(carrousel, queue, repository);
  EXPECT_FALSE(comm.StartNetServer("Net", "127.0.0.1", port, LogFlags(0x1F)));
  EXPECT_EQ(comm.GetListenerState(), TTXCommunication::ListenerState::kWaitingToRestart);
  EXPECT_EQ(messages.ArgumentsOf(msg::kListenError), (Args{{"Net", PortTaken(port)}}));
  EXPECT_EQ(comm.ListenFailure(), PortTaken(port));
  EXPECT_EQ(messages.ArgumentsOf(msg::kNetServerRetry), (Args{{"Net", "10001"}}));

  // Still taken at the first retry: message 24 again, the retry not told again.
  time.clock.Advance(10000);
  comm.TimeSlice();
  EXPECT_EQ(messages.Count(msg::kListenError), 1);
  time.clock.Advance(1);
  comm.TimeSlice();
  EXPECT_EQ(messages.Count(msg::kListenError), 2);
  EXPECT_EQ(messages.Count(msg::kNetServerRetry), 1);

  busy.reset();
  time.clock.Advance(10001);
  comm.TimeSlice();
  EXPECT_EQ(comm.GetListenerState(), TTXCommunication::ListenerState::kListening);
  EXPECT_EQ(messages.ArgumentsOf(msg::kNetServerStarted),
            (Args{{"Net", "127.0.0.1", std::to_string(port)}}));
  EXPECT_EQ(comm.ListenerPort(), port);
  EXPECT_EQ(comm.ListenFailure(), "");
}

TEST_F(TTXCommunicationTest, ABurstOfClientsIsTakenInWithinAFewTimeSlices) {
  // 40 clients connect at once (all reconnecting after a restart, say): the backlog
  // holds them and each time slice accepts up to 16, so three passes take them all.
  TTXCommunication::NetLimits limits;
  limits.max_unauthenticated = limits.max_connections;  // all from one address
  comm_.SetNetLimits(limits);
  std::vector<std::unique_ptr<RozClient>> burst;
  for (int i = 0; i < 40; ++i) burst.push_back(std::make_unique<RozClient>(port_));
  // Every connect has completed (loopback completes the handshake in the kernel,
  // before the listener accepts).
  ASSERT_TRUE(testing_net::PollUntil(
      [&] {
        return std::all_of(burst.begin(), burst.end(),
                           [](const auto& c) { return c->IsConnected(); });
      },
      [&] {
        for (auto& c : burst) c->Poll();
      }));
  int passes = 0;
  while (comm_.NetworkConnectionCount() < burst.size() && passes < 10) {
    comm_.TimeSlice();
    ++passes;
  }
  EXPECT_EQ(comm_.NetworkConnectionCount(), burst.size());
  EXPECT_LE(passes, 3);
}

}  // namespace
}  // namespace pagora
