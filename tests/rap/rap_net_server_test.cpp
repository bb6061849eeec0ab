// The RAP server over loopback sockets: a data service client opens a session and writes
// packets, which the field pass then sends in the service's line.
#include "rap/rap_net_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/user_database.h"
#include "app/captured_messages.h"
#include "rap/rap_handler.h"
#include "rap/rap_objects.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/hamming.h"
#include "teletext/transmission_fixture.h"
#include "transport/io_net_client.h"
#include "transport/net_test_util.h"
#include "transport/stream_socket_client.h"

namespace pagora {
namespace {

using testing_net::PollUntil;

AccessSecrets Secrets() {
  AccessSecrets secrets;
  const std::string key = "12345678";
  std::copy(key.begin(), key.end(), secrets.password_key.begin());
  secrets.initial_password = "secret";
  return secrets;
}

// A data service client: sends Open and Write, records the replies.
class RapClient final : public IO_NetClientNotify {
 public:
  explicit RapClient(std::uint16_t port) : socket_(&client_.SocketNotify()) {
    EXPECT_TRUE(socket_.Connect("127.0.0.1", port, 5000).Ok());
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (auto* reply = dynamic_cast<IO_RawPacketReply_NS_::RawPacketReply*>(object.get())) {
      replies.push_back(reply->result);
    }
  }
  void Terminated(std::uint32_t /*code*/) override { closed = true; }

  void Open(std::string user, std::string password, std::string service) {
    IO_RawPacketOpenCmd_NS_::OObj open;
    open.command.user_name = std::move(user);
    open.command.password = std::move(password);
    open.command.service_name = std::move(service);
    ASSERT_TRUE(client_.SendObject(open));
  }
  // count packets whose data bytes are first, first + 1, ...; `bytes` overrides the length.
  void Write(std::uint32_t count, std::uint8_t first = 0x41, std::size_t bytes = SIZE_MAX) {
    IO_RawPacketWriteCmd_NS_::OObj write;
    write.command.count = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::vector<std::uint8_t> packet(kPacketSize, static_cast<std::uint8_t>(first + i));
      EncodeMrag(1, 31, std::span(packet).first<2>());
      write.command.packets.insert(write.command.packets.end(), packet.begin(), packet.end());
    }
    if (bytes != SIZE_MAX) write.command.packets.resize(bytes);
    ASSERT_TRUE(client_.SendObject(write));
  }
  void Poll() {
    socket_.Poll();
    client_.Poll();
  }

  std::vector<std::uint32_t> replies;
  bool closed = false;

 private:
  IO_NetClientTemplate<RawPacketReplyGenerator> client_{*this};
  StreamSocketClient socket_;
};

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

  UserDatabase users_{Secrets()};
  RAPHandler* handler_ = nullptr;
  RAPNetServer server_{vbi_.EnhancedPackets(), users_};
};

TEST_F(RAPNetServerTest, OpenChecksTheLogonAndTheService) {
  struct Case {
    const char* user;
    const char* password;
    const char* service;
    std::uint32_t reply;
  };
  const Case cases[] = {
      {"Nobody", "secret", "Data", kRAPInvalidUser},
      {"Administrator", "wrong", "Data", kRAPInvalidPassword},
      {"Administrator", "secret", "Other", kRAPInvalidStream},
      {"administrator", "secret", "dATA", kRAPOk},  // names without regard to case
  };
  auto client = Connect();
  for (const Case& c : cases) client->Open(c.user, c.password, c.service);
  AwaitReplies(*client, std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(client->replies[i], cases[i].reply) << cases[i].service;
  }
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
  auto first = Connect();
  auto second = std::make_unique<RapClient>(server_.LocalPort());
  EXPECT_TRUE(PollUntil([&] { return second->closed; },
                        [&] {
                          second->Poll();
                          server_.TimeSlice();
                        }));
  EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(RAPNetServerTest, AClientThatNeverOpensIsClosedAfterTheTimeout) {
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
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0][0], "Data");
}

}  // namespace
}  // namespace pagora
