// The RAP server over loopback sockets: a data service client opens a session and writes
// packets, which the field pass then sends in the service's line.
#include "rap/rap_net_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/user_database.h"
#include "base/captured_messages.h"
#include "rap/rap_handler.h"
#include "rap/rap_objects.h"
#include "rap/rap_test_client.h"
#include "support/test_secrets.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/hamming.h"
#include "teletext/transmission_fixture.h"
#include "transport/net_test_util.h"

namespace pagora {
namespace {

using testing_net::PollUntil;
using testing_rap::RapClient;

class RAPNetServerTest : public testing::TransmissionFixture {
 protected:
  RAPNetServerTest() {
    auto handler = std::make_unique<RAPHandler>("Data", false, Sequence::Parse("6"), 100);
    handler_ = handler.get();
    std::string_view refusal;
    EXPECT_TRUE(handler_->SetConfigItem(RAPHandler::kMaxPackets, "1000", refusal));
    EXPECT_TRUE(vbi_.EnhancedPackets().AddHandler(std::move(handler)));
    EXPECT_TRUE(server_.Start("127.0.0.1", 0));
  }

  std::unique_ptr<RapClient> Connect() {
    auto client = std::make_unique<RapClient>(server_.LocalPort());
    const std::size_t before = server_.ConnectionCount();
    EXPECT_TRUE(PollUntil([&] { return server_.ConnectionCount() > before; },
                          [&] {
                            client->Poll();
                            server_.TimeSlice();
                          }));
    return client;
  }
  // Polls until the client holds n replies.
  void AwaitReplies(RapClient& client, std::size_t n) {
    EXPECT_TRUE(PollUntil([&] { return client.replies.size() >= n; },
                          [&] {
                            client.Poll();
                            server_.TimeSlice();
                          }))
        << "replies: " << client.replies.size();
  }

  void SetUser(const std::string& user, UserDatabase::Item item, std::string_view value) {
    const auto number = static_cast<std::uint32_t>(item);
    const std::vector<std::string> path{"Users", user, std::string(UserDatabase::ItemName(number))};
    EXPECT_EQ(users_.SetItem(path, number, value).text, "Complete");
  }
  void SetBufferSize(RAPHandler& handler, const std::string& size) {
    std::string_view refusal;
    ASSERT_TRUE(handler.SetConfigItem(RAPHandler::kMaxBufferSize, size, refusal)) << refusal;
  }
  // Polls until the server holds an answer back, then a while longer: nothing goes out.
  void ExpectAnswerHeld(RapClient& client) {
    const std::size_t replies = client.replies.size();
    EXPECT_TRUE(PollUntil([&] { return server_.HeldAnswers() == 1; },
                          [&] {
                            client.Poll();
                            server_.TimeSlice();
                          }));
    for (int i = 0; i < 50; ++i) {
      client.Poll();
      server_.TimeSlice();
    }
    EXPECT_EQ(client.replies.size(), replies);
  }

  UserDatabase users_{test_support::TestSecrets()};
  RAPHandler* handler_ = nullptr;
  RAPNetServer server_{vbi_.EnhancedPackets(), users_};
};

TEST_F(RAPNetServerTest, OpenChecksTheLogonTheRightAndTheService) {
  // Feed may open Data only; User has no RAP service at all.
  SetUser("Feed", UserDatabase::Item::kPassword, "feed");
  SetUser("Feed", UserDatabase::Item::kCanOpenRapServices, "data");
  struct Case {
    const char* user;
    const char* password;
    const char* service;
    std::uint32_t reply;
  };
  const Case cases[] = {
      {"Nobody", "secret", "Data", kRAPInvalidUser},
      {"Administrator", "wrong", "Data", kRAPInvalidUser},  // the same answer: no names told
      {"Administrator", "secret", "Other", kRAPInvalidStream},
      {"User", "secret", "Data", kRAPAccessDenied},
      {"Feed", "feed", "Other", kRAPAccessDenied},  // not in its list, whether it exists or not
      {"Feed", "feed", "DATA", kRAPOk},
      {"administrator", "secret", "dATA", kRAPOk},  // names without regard to case
  };
  testing::CapturedMessages messages;
  auto client = Connect();
  for (const Case& c : cases) client->Open(c.user, c.password, c.service);
  AwaitReplies(*client, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(client->replies[i], cases[i].reply) << cases[i].user << " " << cases[i].service;
  }
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapServiceDenied),
            (std::vector<std::vector<std::string>>{{"RAPNet", "User", "127.0.0.1", "Data"},
                                                   {"RAPNet", "Feed", "127.0.0.1", "Other"}}));
  // Refusals are logged once per address and period, with the reason for the operator.
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapLogonRefused),
            (std::vector<std::vector<std::string>>{
                {"RAPNet", "127.0.0.1", "Nobody", "unknown user", "1"}}));
  EXPECT_EQ(server_.Counters().logons_refused, 2u);
  EXPECT_EQ(server_.Counters().opens_denied, 2u);
  EXPECT_EQ(server_.Counters().sessions_opened, 2u);
}

TEST_F(RAPNetServerTest, AUserWithoutTheRightPutsNothingOnAir) {
  auto client = Connect();
  client->Open("User", "secret", "Data");
  client->Write(3);
  AwaitReplies(*client, 2);
  EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPAccessDenied, kRAPNotLoggedOn}));
  for (const testing::SentLine& s : RunFields(10)) {
    EXPECT_TRUE(s.line != 6 || s.blank) << "line 6 carried a packet";
  }
  // A refused Open leaves an open session as it was.
  client->Open("Administrator", "secret", "Data");
  client->Open("User", "secret", "Data");
  client->Write(1);
  AwaitReplies(*client, 5);
  EXPECT_EQ(client->replies.back(), kRAPOk);
  EXPECT_EQ(handler_->Waiting(), 1u);
}

TEST_F(RAPNetServerTest, WritesAreAnsweredByTheRulesOfTheRing) {
  auto client = Connect();
  client->Write(1);  // before Open
  client->Open("Administrator", "secret", "Data");
  client->Write(0);                // nothing, answered 0
  client->Write(100);              // can never fit a ring of 100
  client->Write(3, 0x41, 2 * 42);  // fewer bytes than the count says
  client->Write(99);               // fills the empty ring
  AwaitReplies(*client, 6);
  // Write before Open, Open, then the four Writes.
  EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPNotLoggedOn, kRAPOk, kRAPOk,
                                                         kRAPWriteError, kRAPWriteError, kRAPOk}));
  EXPECT_EQ(handler_->Waiting(), 99u);
}

TEST_F(RAPNetServerTest, AWriteThatDoesNotFitIsHeldAndAnsweredOnceItFits) {
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  client->Write(90);
  AwaitReplies(*client, 2);
  client->Write(20);  // 9 free: held
  client->Write(1);   // while one is held: refused
  AwaitReplies(*client, 3);
  EXPECT_EQ(client->replies.back(), kRAPWriteError);
  // The field pass takes packets from line 6 until the held Write fits.
  EXPECT_TRUE(PollUntil([&] { return client->replies.size() >= 4; },
                        [&] {
                          RunField();
                          client->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(client->replies.back(), kRAPOk);
}

TEST_F(RAPNetServerTest, PacketsGoOnAirInTheServiceLine) {
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  client->Write(2, 0x50);
  AwaitReplies(*client, 2);
  std::vector<testing::SentLine> line6;
  for (int i = 0; i < 10; ++i) {
    for (const testing::SentLine& s : RunField()) {
      if (s.line == 6 && !s.blank) line6.push_back(s);
    }
  }
  ASSERT_EQ(line6.size(), 2u);
  EXPECT_EQ(line6[0].magazine, 1);
  EXPECT_EQ(line6[0].row, 31);
  EXPECT_EQ(line6[0].text, std::string(40, 'P'));
  EXPECT_EQ(line6[1].text, std::string(40, 'Q'));
}

TEST_F(RAPNetServerTest, RemovingTheServiceLeavesTheSessionWithoutIt) {
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  AwaitReplies(*client, 1);
  ASSERT_TRUE(vbi_.EnhancedPackets().RemoveHandler("Data"));
  client->Write(1);
  AwaitReplies(*client, 2);
  EXPECT_EQ(client->replies.back(), kRAPInvalidStream);
}

TEST_F(RAPNetServerTest, ConnectionsBeyondTheCapAreClosed) {
  server_.SetMaxConnections(1);
  testing::CapturedMessages messages;
  auto first = Connect();
  auto second = std::make_unique<RapClient>(server_.LocalPort());
  EXPECT_TRUE(PollUntil([&] { return second->closed; },
                        [&] {
                          second->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapConnectionTerminated),
            (std::vector<std::vector<std::string>>{{"?", "too many connections (at most 1)"}}));
}

TEST_F(RAPNetServerTest, AClientThatNeverOpensIsClosedAfterTheTimeout) {
  testing::CapturedMessages messages;
  auto client = Connect();
  clock_.Advance(RAPNetServer::kOpenTimeout - 1);
  server_.TimeSlice();
  EXPECT_EQ(server_.ConnectionCount(), 1u);
  clock_.Advance(1);
  EXPECT_TRUE(PollUntil([&] { return client->closed && server_.ConnectionCount() == 0; },
                        [&] {
                          client->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapConnectionTerminated),
            (std::vector<std::vector<std::string>>{{"?", "no session opened within 30 s"}}));
}

TEST_F(RAPNetServerTest, AnEndedConnectionIsLoggedAndRemoved) {
  testing::CapturedMessages messages;
  auto client = Connect();
  client->Open("administrator", "secret", "Data");
  AwaitReplies(*client, 1);
  client.reset();
  EXPECT_TRUE(
      PollUntil([&] { return server_.ConnectionCount() == 0; }, [&] { server_.TimeSlice(); }));
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapSessionOpened),
            (std::vector<std::vector<std::string>>{{"Data", "administrator"}}));
  const auto ended = messages.ArgumentsOf(msg::kRapConnectionTerminated);
  EXPECT_EQ(ended, (std::vector<std::vector<std::string>>{{"Data", "IO/Net: Ok"}}));
}

TEST_F(RAPNetServerTest, AWriteOverTheFrameBoundIsAnsweredAndLogged) {
  SetBufferSize(*handler_, "20000");
  testing::CapturedMessages messages;
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  client->Write(RAPNetServer::kMaxPacketsPerWrite);      // the largest Write fits one frame
  client->Write(RAPNetServer::kMaxPacketsPerWrite + 1);  // one more does not
  client->Write(7000);
  client->Write(1);  // the connection goes on
  AwaitReplies(*client, 5);
  EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPOk, kRAPOk, kRAPWriteError,
                                                         kRAPWriteError, kRAPOk}));
  EXPECT_EQ(handler_->Waiting(), RAPNetServer::kMaxPacketsPerWrite + 1);
  const auto logged = messages.ArgumentsOf(msg::kRapWriteTooLarge);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0][0], "RAPNet");
  EXPECT_EQ(logged[0][1].substr(0, 10), "127.0.0.1/");
  EXPECT_EQ(logged[0][2], std::to_string(RAPNetServer::kMaxPacketsPerWrite));
  EXPECT_EQ(server_.Counters().writes_too_large, 2u);
}

TEST_F(RAPNetServerTest, AHeldWriteIsAnsweredWhenTheBufferSizeChanges) {
  struct Case {
    const char* size;
    std::uint32_t reply;  // to the held Write of 20
  };
  const Case cases[] = {
      {"15", kRAPWriteError},  // it can never fit now
      {"50", kRAPOk},          // the new, empty buffer takes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SetBufferSize(*handler_, "100");
    auto client = Connect();
    client->Open("Administrator", "secret", "Data");
    client->Write(90);
    client->Write(20);  // 9 free: held
    AwaitReplies(*client, 2);
    EXPECT_EQ(server_.HeldAnswers(), 0u);  // a held Write is no held answer
    SetBufferSize(*handler_, c.size);
    AwaitReplies(*client, 3);
    client->Write(5);  // later Writes go on
    AwaitReplies(*client, 4);
    EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPOk, kRAPOk, c.reply, kRAPOk}));
    client.reset();
    EXPECT_TRUE(
        PollUntil([&] { return server_.ConnectionCount() == 0; }, [&] { server_.TimeSlice(); }));
  }
}

TEST_F(RAPNetServerTest, AReOpenKeepsTheHeldWriteAndAnswersItLater) {
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  client->Write(90);
  client->Write(20, 0x61);  // held
  client->Open("Administrator", "secret", "data");
  AwaitReplies(*client, 3);
  EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPOk, kRAPOk, kRAPOk}));
  // The field pass makes room; the held packets then go on air after the first 90.
  std::vector<std::string> sent;
  EXPECT_TRUE(PollUntil([&] { return client->replies.size() >= 4; },
                        [&] {
                          for (const testing::SentLine& s : RunField()) {
                            if (s.line == 6 && !s.blank) sent.push_back(s.text);
                          }
                          client->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(client->replies.back(), kRAPOk);
  while (sent.size() < 110) {
    for (const testing::SentLine& s : RunField()) {
      if (s.line == 6 && !s.blank) sent.push_back(s.text);
    }
  }
  EXPECT_EQ(sent[90], std::string(40, 'a'));
  EXPECT_EQ(sent[109], std::string(40, 't'));
}

TEST_F(RAPNetServerTest, RefusedLogonsAreAnsweredSlowerAndSlower) {
  // A session opened before the flood goes on while answers to the flood are held.
  auto feed = Connect();
  feed->Open("Administrator", "secret", "Data");
  AwaitReplies(*feed, 1);

  testing::CapturedMessages messages;
  auto guesser = Connect();
  const std::uint32_t holds[] = {0, 0, 0, 250, 500, 1000, 2000};
  for (std::size_t attempt = 0; attempt < std::size(holds); ++attempt) {
    SCOPED_TRACE(attempt);
    guesser->Open("Administrator", "guess" + std::to_string(attempt), "Data");
    if (holds[attempt] > 0) {
      ExpectAnswerHeld(*guesser);
      // The main loop goes on: the open session is answered meanwhile.
      feed->Write(1);
      AwaitReplies(*feed, feed->replies.size() + 1);
      clock_.Advance(holds[attempt] - 1);
      ExpectAnswerHeld(*guesser);
      clock_.Advance(1);
    }
    AwaitReplies(*guesser, attempt + 1);
  }
  EXPECT_EQ(guesser->replies, std::vector<std::uint32_t>(std::size(holds), kRAPInvalidUser));
  EXPECT_EQ(feed->replies, std::vector<std::uint32_t>(5, kRAPOk));
  // One log line for the period; the next period's line counts what was not logged.
  EXPECT_EQ(messages.Count(msg::kRapLogonRefused), 1);
  clock_.Advance(LogonThrottle::kLogPeriodMs);
  // The open time-out closes the first guesser; a new one comes.
  EXPECT_TRUE(
      PollUntil([&] { return server_.ConnectionCount() == 1; }, [&] { server_.TimeSlice(); }));
  guesser = Connect();
  guesser->Open("Administrator", "again", "Data");
  ExpectAnswerHeld(*guesser);
  clock_.Advance(LogonThrottle::kMaxDelayMs);
  AwaitReplies(*guesser, 1);
  const auto logged = messages.ArgumentsOf(msg::kRapLogonRefused);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], (std::vector<std::string>{"RAPNet", "127.0.0.1", "Administrator",
                                                 "wrong password", "7"}));
}

TEST_F(RAPNetServerTest, TheThrottleKnowsAPeerByItsAddressOnEveryLink) {
  // Refusals counted elsewhere (the editorial port) for this address hold the RAP answer,
  // the right password's too, and every answer after it waits.
  for (std::uint32_t i = 0; i < LogonThrottle::kFreeFailures; ++i) {
    users_.logon_throttle().Refused("127.0.0.1");
  }
  testing::CapturedMessages messages;
  auto client = Connect();
  client->Open("Administrator", "secret", "Data");
  client->Write(1);
  ExpectAnswerHeld(*client);
  clock_.Advance(LogonThrottle::kFirstDelayMs);
  AwaitReplies(*client, 2);
  EXPECT_EQ(client->replies, (std::vector<std::uint32_t>{kRAPOk, kRAPOk}));  // in order

  // Two Opens read together while the first answer is held: the connection ends.
  for (std::uint32_t i = 0; i < LogonThrottle::kFreeFailures; ++i) {
    users_.logon_throttle().Refused("127.0.0.1");
  }
  client->OpensInOneSend({{"Nobody", "x", "Data"}, {"Nobody", "y", "Data"}});
  EXPECT_TRUE(PollUntil([&] { return client->closed; },
                        [&] {
                          client->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(client->replies.size(), 2u);
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapConnectionTerminated),
            (std::vector<std::vector<std::string>>{
                {"Data", "a second Open before the answer to the first"}}));
}

}  // namespace
}  // namespace pagora
