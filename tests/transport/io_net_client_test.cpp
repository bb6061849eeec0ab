#include "transport/io_net_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io_net_test_objects.h"
#include "net_test_util.h"
#include "transport/io_net_code.h"
#include "transport/io_object_encoder.h"
#include "transport/slip_decoder.h"
#include "transport/stream_socket_client.h"
#include "transport/stream_socket_server.h"

namespace pagora {
namespace {

using testing_io::BlobOut;
using testing_io::EmptyOut;
using testing_io::kBlobType;
using testing_io::kEmptyType;
using testing_io::TestGenerator;
using testing_io::TestObject;
using testing_net::PollUntil;
using testing_net::RecordingClientNotify;
using testing_net::RecordingServerNotify;

using Bytes = std::vector<std::uint8_t>;
using Received = std::pair<std::uint32_t, std::string>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::span<const char> Chars(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kEnd = {0xC0};
const Bytes kEmptyObject = {0x30, 0x08, 0x02, 0x01, 0x0D, 0x02, 0x01, 0x01, 0x30, 0x00};
// Type 20 holding "ab".
const Bytes kBlobAb = {0x30, 0x0E, 0x02, 0x01, 0x14, 0x02, 0x01, 0x01,
                       0x30, 0x06, 0x30, 0x04, 0x04, 0x02, 0x61, 0x62};

class RecordingProtocol : public IO_NetClientNotify {
 public:
  void Connected() override { events.push_back("connected"); }
  void FrameReceived() override { events.push_back("frame"); }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    const auto* o = dynamic_cast<const TestObject*>(object.get());
    ASSERT_NE(o, nullptr);
    objects.emplace_back(o->type, o->bytes);
    events.push_back("object");
    if (on_object) on_object();
  }
  void FrameDone() override { events.push_back("done"); }
  void FrameCut(std::uint32_t type, std::size_t limit) override {
    events.push_back("cut " + std::to_string(type) + " " + std::to_string(limit));
    if (on_cut) on_cut();
  }
  void Terminated(std::uint32_t code) override { terminations.push_back(code); }

  std::vector<std::string> events;
  std::vector<Received> objects;
  std::vector<std::uint32_t> terminations;
  std::function<void()> on_object;
  std::function<void()> on_cut;
};

// Decodes a raw byte stream as the far end would.
std::vector<Received> DecodeStream(const std::string& wire) {
  LargeBuffer<char, 4096> frame;
  struct Collect : SLIP_DecoderNotify {
    explicit Collect(LargeBuffer<char, 4096>& f) : buffer(f) {}
    void FrameEnd() override {
      std::vector<std::uint8_t> bytes;
      for (auto c = buffer.Begin(); !c.AtEnd();)
        bytes.push_back(static_cast<std::uint8_t>(c.Next()));
      BER_SpanSource source(bytes);
      while (source.Remaining() > 0) {
        auto object = generator.DecodeObject(source);
        if (!object) break;
        const auto& o = dynamic_cast<const TestObject&>(*object);
        out.emplace_back(o.type, o.bytes);
      }
    }
    LargeBuffer<char, 4096>& buffer;
    TestGenerator generator;
    std::vector<Received> out;
  } collect(frame);
  SLIP_Decoder decoder(frame, collect);
  decoder.Decode(std::span<const char>(wire.data(), wire.size()));
  return collect.out;
}

// A message connection adopted by a loopback listener, and a plain socket as its peer.
class MessageLink : public ::testing::Test {
 protected:
  void SetUp() override { Connect(IO_NetClient::kMaxReceivedFrameSize); }

  void Connect(std::size_t max_frame_size, const SocketOptions* peer_options = nullptr) {
    peer_.reset();
    conn_.reset();
    server_.reset();
    peer_notify_ = std::make_unique<RecordingClientNotify>();
    conn_ = std::make_unique<IO_NetClientTemplate<TestGenerator>>(protocol_, max_frame_size);
    server_ = std::make_unique<StreamSocketServer>(&listener_notify_);
    ASSERT_EQ(server_->Listen("127.0.0.1", 0), NetOk());
    listener_notify_.on_client = [this] {
      EXPECT_EQ(server_->AcceptClient(conn_->SocketNotify()), NetOk());
    };
    peer_ = std::make_unique<StreamSocketClient>(peer_notify_.get());
    ASSERT_EQ(peer_->Connect("127.0.0.1", server_->LocalPort(), 5000, peer_options), NetOk());
    ASSERT_TRUE(PollUntil([&] { return peer_notify_->connected == 1; }, [&] { peer_->Poll(); }));
    ASSERT_TRUE(PollUntil([&] { return conn_->IsIdle(); }, [&] { server_->Poll(); }));
    EXPECT_EQ(protocol_.events, std::vector<std::string>{"connected"});
    protocol_.events.clear();
  }

  void Pump() {
    conn_->Poll();
    peer_->Poll();
  }
  void PeerSend(const Bytes& bytes) {
    ASSERT_EQ(peer_->Send(Chars(bytes)), NetOk());
    ASSERT_TRUE(PollUntil([&] { return peer_->IsReady(); }, [&] { Pump(); }));
  }

  RecordingProtocol protocol_;
  RecordingServerNotify listener_notify_;
  std::unique_ptr<RecordingClientNotify> peer_notify_;
  std::unique_ptr<IO_NetClientTemplate<TestGenerator>> conn_;
  std::unique_ptr<StreamSocketServer> server_;
  std::unique_ptr<StreamSocketClient> peer_;
};

struct ReceiveCase {
  const char* name;
  Bytes wire;
  std::vector<Received> objects;
};

TEST_F(MessageLink, ReceivedByteCases) {
  const Received empty{kEmptyType, ""};
  const ReceiveCase cases[] = {
      {"one object", Cat({kEnd, kEmptyObject, kEnd}), {empty}},
      {"empty frames are ignored", Cat({kEnd, kEnd, kEnd, kEmptyObject, kEnd}), {empty}},
      {"bytes before the first END", Cat({kEmptyObject, kEnd, kEmptyObject, kEnd}), {empty}},
      {"DB 41 drops both bytes",
       {0xC0, 0x30, 0x08, 0xDB, 0x41, 0x02, 0x01, 0x0D, 0x02, 0x01, 0x01, 0x30, 0x00, 0xC0},
       {empty}},
      {"DB DB DC is one data byte C0",
       {0xC0, 0x30, 0x0D, 0x02, 0x01, 0x14, 0x02, 0x01, 0x01, 0x30, 0x05, 0x30, 0x03, 0x04, 0x01,
        0xDB, 0xDB, 0xDC, 0xC0},
       {{kBlobType, "\xC0"}}},
      {"two objects in one frame",
       Cat({kEnd, kEmptyObject, kBlobAb, kEnd}),
       {empty, {kBlobType, "ab"}}},
      {"a lone INTEGER first delivers nothing",
       Cat({kEnd, {0x02, 0x01, 0x05}, kEmptyObject, kEnd}),
       {}},
      {"an unknown type ends the frame",
       Cat({kEnd, {0x30, 0x08, 0x02, 0x01, 0x63, 0x02, 0x01, 0x01, 0x30, 0x00}, kBlobAb, kEnd}),
       {}},
  };
  // A frame that always decodes closes every case, so the test knows when it is done.
  const Bytes sentinel = Cat({kEnd, kBlobAb, kEnd});
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.name);
    protocol_ = RecordingProtocol{};
    Connect(IO_NetClient::kMaxReceivedFrameSize);
    PeerSend(Cat({c.wire, sentinel}));
    ASSERT_TRUE(PollUntil([&] { return protocol_.objects.size() == c.objects.size() + 1; },
                          [&] { Pump(); }));
    std::vector<Received> expected = c.objects;
    expected.emplace_back(kBlobType, "ab");
    EXPECT_EQ(protocol_.objects, expected);
    EXPECT_TRUE(protocol_.terminations.empty());
  }
}

TEST_F(MessageLink, FrameEventsWrapTheObjects) {
  PeerSend(Cat({kEnd, {0x02, 0x01, 0x05}, kEnd, kEmptyObject, kBlobAb, kEnd}));
  ASSERT_TRUE(PollUntil([&] { return protocol_.objects.size() == 2; }, [&] { Pump(); }));
  EXPECT_EQ(protocol_.events,
            (std::vector<std::string>{"frame", "done", "frame", "object", "object", "done"}));
}

TEST_F(MessageLink, ObjectsAreEscapedWhileEncoded) {
  EmptyOut empty;
  BlobOut blob(std::string("\xC0\xDB", 2));
  ASSERT_TRUE(conn_->SendObject(empty));
  EXPECT_FALSE(conn_->IsIdle());
  ASSERT_TRUE(PollUntil([&] { return conn_->IsIdle(); }, [&] { Pump(); }));
  ASSERT_TRUE(conn_->SendObject(blob));
  const Bytes expected =
      Cat({kEnd, kEmptyObject, kEnd, {0xC0, 0x30, 0x0E, 0x02, 0x01, 0x14, 0x02, 0x01, 0x01, 0x30,
                                      0x06, 0x30, 0x04, 0x04, 0x02, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0}});
  ASSERT_TRUE(
      PollUntil([&] { return peer_notify_->received.size() >= expected.size(); }, [&] { Pump(); }));
  EXPECT_EQ(ToBytes(peer_notify_->received), expected);
  EXPECT_TRUE(conn_->IsIdle());
}

TEST_F(MessageLink, SendObjectWhileSendingQueuesInOrder) {
  const std::string big(1 << 20, '\xC0');  // every byte escaped: 2 MB on the wire
  BlobOut first(big);
  EmptyOut second;
  BlobOut third("z");
  ASSERT_TRUE(conn_->SendObject(first));
  ASSERT_TRUE(conn_->SendObject(second));
  ASSERT_TRUE(conn_->SendObject(third));
  EXPECT_EQ(conn_->QueuedFrames(), 2u);
  ASSERT_TRUE(PollUntil([&] { return conn_->IsIdle(); }, [&] { Pump(); }));
  ASSERT_TRUE(
      PollUntil([&] { return DecodeStream(peer_notify_->received).size() == 3; }, [&] { Pump(); }));
  const auto got = DecodeStream(peer_notify_->received);
  EXPECT_EQ(got[0].first, kBlobType);
  EXPECT_TRUE(got[0].second == big);
  EXPECT_EQ(got[1], Received(kEmptyType, ""));
  EXPECT_EQ(got[2], Received(kBlobType, "z"));
}

TEST_F(MessageLink, LargeFrameToASlowReader) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  BlobOut blob(big);
  ASSERT_TRUE(conn_->SendObject(blob));
  // The peer does not read: the connection sends until the socket holds unsent bytes,
  // then makes no progress, and every Poll returns.
  ASSERT_TRUE(PollUntil([&] { return !conn_->Socket()->IsReady(); }, [&] { conn_->Poll(); }));
  const std::size_t backlog = conn_->SendBacklog();
  EXPECT_GT(backlog, 0u);
  for (int i = 0; i < 10; ++i) conn_->Poll();
  EXPECT_EQ(conn_->SendBacklog(), backlog);
  EXPECT_FALSE(conn_->IsIdle());
  EXPECT_TRUE(protocol_.terminations.empty());

  // The peer now reads now and then; the frame arrives whole.
  int round = 0;
  ASSERT_TRUE(
      PollUntil([&] { return conn_->IsIdle() && peer_notify_->received.size() > big.size(); },
                [&] {
                  conn_->Poll();
                  if (++round % 8 == 0) peer_->Poll();
                }));
  ASSERT_TRUE(
      PollUntil([&] { return DecodeStream(peer_notify_->received).size() == 1; }, [&] { Pump(); }));
  EXPECT_TRUE(DecodeStream(peer_notify_->received)[0].second == big);
}

TEST_F(MessageLink, OversizedFrameIsDroppedAndTheConnectionGoesOn) {
  Connect(64);
  PeerSend(Cat({kEnd, Bytes(100, 0x41), kEnd, kEnd, kBlobAb, kEnd}));
  ASSERT_TRUE(PollUntil([&] { return protocol_.objects.size() == 1; }, [&] { Pump(); }));
  EXPECT_EQ(protocol_.objects[0], Received(kBlobType, "ab"));
  EXPECT_EQ(conn_->DroppedFrames(), 1u);
  EXPECT_TRUE(conn_->IsIdle());
  EXPECT_TRUE(protocol_.terminations.empty());
}

// A frame cut at the maximum: the objects complete before the cut are delivered, then
// the protocol learns the type of the cut object (0 when the bytes begin no known
// object), and the rest of the frame is dropped.
TEST_F(MessageLink, ACutFrameDeliversWhatIsCompleteAndNamesTheCutObject) {
  // A blob whose length runs past the maximum, and an object of a type nobody knows.
  const Bytes long_blob = {0x30, 0x81, 0xC8, 0x02, 0x01, 0x14, 0x02, 0x01, 0x01, 0x30, 0x81, 0xB0};
  const Bytes unknown = {0x30, 0x81, 0xC8, 0x02, 0x01, 0x63, 0x02, 0x01, 0x01};
  struct Case {
    const char* what;
    Bytes frame;
    std::vector<std::string> events;
    std::size_t objects;
  };
  const std::vector<Case> cases = {
      {"two objects, then no object", Cat({kEmptyObject, kBlobAb, Bytes(100, 0x41)}),
       {"object", "object", "cut 0 64"}, 2},
      {"an object, then a long one", Cat({kEmptyObject, long_blob, Bytes(100, 0x41)}),
       {"object", "cut 20 64"}, 1},
      {"an unknown type", Cat({unknown, Bytes(100, 0x41)}), {"cut 0 64"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    protocol_ = RecordingProtocol{};
    Connect(64);
    PeerSend(Cat({kEnd, c.frame, kEnd, kBlobAb, kEnd}));
    // The frame after the cut one arrives whole.
    ASSERT_TRUE(
        PollUntil([&] { return protocol_.objects.size() == c.objects + 1; }, [&] { Pump(); }));
    std::vector<std::string> events = c.events;
    for (const char* next : {"frame", "object", "done"}) events.push_back(next);
    EXPECT_EQ(protocol_.events, events);
    EXPECT_EQ(conn_->DroppedFrames(), 1u);
  }
  // A protocol that ends the connection when told of the cut gets nothing more.
  protocol_ = RecordingProtocol{};
  Connect(64);
  protocol_.on_cut = [this] { conn_->Terminate(kIONetNetworkTerminated); };
  PeerSend(Cat({kEnd, Bytes(100, 0x41), kEnd, kBlobAb, kEnd}));
  ASSERT_TRUE(PollUntil([&] { return !peer_notify_->disconnects.empty(); }, [&] { Pump(); }));
  EXPECT_EQ(protocol_.events, std::vector<std::string>{"cut 0 64"});
  EXPECT_TRUE(protocol_.objects.empty());
}

TEST_F(MessageLink, TerminateFromWithinObjectReceived) {
  protocol_.on_object = [this] { conn_->Terminate(kIONetNetworkTerminated); };
  PeerSend(Cat({kEnd, kEmptyObject, kBlobAb, kEnd, kBlobAb, kEnd}));
  ASSERT_TRUE(PollUntil([&] { return !peer_notify_->disconnects.empty(); }, [&] { Pump(); }));
  EXPECT_EQ(protocol_.objects.size(), 1u);  // nothing after the Terminate
  EXPECT_EQ(protocol_.terminations, std::vector<std::uint32_t>{kIONetNetworkTerminated});
  EXPECT_EQ(protocol_.events, (std::vector<std::string>{"frame", "object"}));
  EXPECT_EQ(peer_notify_->disconnects[0], NetOk());  // a normal close
  EXPECT_EQ(conn_->GetState(), IO_NetClient::State::kNotConnected);
  EmptyOut empty;
  EXPECT_FALSE(conn_->SendObject(empty));
  conn_->Poll();  // closed: nothing happens
  EXPECT_EQ(protocol_.terminations.size(), 1u);
}

TEST_F(MessageLink, PeerCloseAndResetTerminate) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "reset" : "close");
    protocol_ = RecordingProtocol{};
    SocketOptions options;
    options.hard_close = hard;
    Connect(IO_NetClient::kMaxReceivedFrameSize, &options);
    peer_->Close();
    ASSERT_TRUE(PollUntil([&] { return !protocol_.terminations.empty(); }, [&] { conn_->Poll(); }));
    EXPECT_EQ(protocol_.terminations[0], hard ? 18u : 0u);
    EXPECT_EQ(IONetCodeText(protocol_.terminations[0]),
              hard ? "Net: Net reset or remote client hard close" : "IO/Net: Ok");
    EXPECT_FALSE(conn_->Socket()->IsConnected());
  }
}

// A socket whose readiness and results the test sets.
class FakeSocket final : public NetClient {
 public:
  explicit FakeSocket(NetClientNotify* notify) : NetClient(notify) {}
  NetError Poll() override {
    ++polls;
    return poll_result;
  }
  NetError Send(std::span<const char> bytes) override {
    if (!IsReady()) return MakeNetError(NetCode::kNotReady);
    if (!send_result.Ok()) return send_result;
    pieces.push_back(bytes.size());
    wire.append(bytes.data(), bytes.size());
    if (busy_after_send) ready = false;  // as if part of the block stayed unsent
    return NetOk();
  }
  NetError Close() override {
    closed = true;
    return NetOk();
  }
  bool IsReady() const override { return ready && !closed; }
  bool IsConnected() const override { return !closed; }
  std::string PeerName() const override { return "10.1.2.3/4000"; }

  bool ready = true;
  bool busy_after_send = false;
  bool closed = false;
  int polls = 0;
  NetError poll_result = NetOk();
  NetError send_result = NetOk();
  std::vector<std::size_t> pieces;
  std::string wire;
};

class FakeLink : public ::testing::Test {
 protected:
  FakeLink() { socket_.Notify()->Connected(); }
  RecordingProtocol protocol_;
  IO_NetClientTemplate<TestGenerator> conn_{protocol_};
  FakeSocket socket_{&conn_.SocketNotify()};
};

TEST_F(FakeLink, OneBlockPerReadinessCheck) {
  EXPECT_EQ(conn_.PeerName(), "10.1.2.3/4000");
  BlobOut blob(std::string(10000, 'q'));
  const std::size_t frame = IO_ObjectEncoder().EncodedSize(blob) + 2;  // no escapes
  ASSERT_TRUE(conn_.SendObject(blob));
  EXPECT_TRUE(socket_.pieces.empty());  // nothing goes before Poll
  socket_.busy_after_send = true;
  conn_.Poll();
  EXPECT_EQ(socket_.pieces, std::vector<std::size_t>{4096});
  EXPECT_EQ(conn_.SendBacklog(), frame - 4096);
  conn_.Poll();  // not ready: nothing sent
  EXPECT_EQ(socket_.pieces.size(), 1u);
  for (int i = 0; i < 2; ++i) {
    socket_.ready = true;
    conn_.Poll();
  }
  EXPECT_EQ(socket_.pieces, (std::vector<std::size_t>{4096, 4096, frame - 8192}));
  EXPECT_TRUE(conn_.IsIdle());
  EXPECT_EQ(DecodeStream(socket_.wire)[0].second, std::string(10000, 'q'));
}

TEST_F(FakeLink, AlwaysReadySocketTakesWholeBlocksInOnePoll) {
  BlobOut blob(std::string(10000, 'q'));
  ASSERT_TRUE(conn_.SendObject(blob));
  conn_.Poll();
  ASSERT_EQ(socket_.pieces.size(), 3u);
  EXPECT_EQ(socket_.pieces[0], 4096u);
  EXPECT_EQ(socket_.pieces[1], 4096u);
  EXPECT_TRUE(conn_.IsIdle());
}

TEST_F(FakeLink, QueueIsBounded) {
  socket_.ready = false;
  EmptyOut empty;
  ASSERT_TRUE(conn_.SendObject(empty));  // the frame in flight
  for (std::size_t i = 0; i < IO_NetClient::kMaxQueuedFrames; ++i) {
    ASSERT_TRUE(conn_.SendObject(empty)) << i;
  }
  EXPECT_FALSE(conn_.SendObject(empty));
  EXPECT_EQ(conn_.QueuedFrames(), IO_NetClient::kMaxQueuedFrames);
  socket_.ready = true;
  for (int i = 0; i < 40 && !conn_.IsIdle(); ++i) conn_.Poll();
  EXPECT_EQ(DecodeStream(socket_.wire).size(), IO_NetClient::kMaxQueuedFrames + 1);
}

TEST_F(FakeLink, SocketErrorsTerminateWithCodePlus10) {
  EmptyOut empty;
  ASSERT_TRUE(conn_.SendObject(empty));
  socket_.send_result = MakeNetError(NetCode::kSendError);
  conn_.Poll();
  EXPECT_EQ(protocol_.terminations, std::vector<std::uint32_t>{22});
  EXPECT_TRUE(socket_.closed);
  EXPECT_EQ(conn_.GetState(), IO_NetClient::State::kNotConnected);
  EXPECT_EQ(conn_.BufferBytes(), 4096u);  // the send buffer keeps its first block
}

TEST_F(FakeLink, PollErrorTerminates) {
  socket_.poll_result = MakeNetError(NetCode::kUnexpected);
  conn_.Poll();
  EXPECT_EQ(protocol_.terminations, std::vector<std::uint32_t>{110});
  EXPECT_EQ(IONetCodeText(110), "Net: Unexpected network error");
}

TEST_F(FakeLink, DisconnectedTerminates) {
  socket_.Notify()->Disconnected(MakeNetError(NetCode::kResetOrHardClose));
  EXPECT_EQ(protocol_.terminations, std::vector<std::uint32_t>{18});
}

TEST(IO_NetClient, NotConnectedRefusesToSendAndPollsNothing) {
  RecordingProtocol protocol;
  IO_NetClientTemplate<TestGenerator> conn(protocol);
  EmptyOut empty;
  EXPECT_FALSE(conn.SendObject(empty));
  conn.Poll();
  EXPECT_EQ(conn.Socket(), nullptr);
  EXPECT_EQ(conn.PeerName(), "");
  EXPECT_TRUE(protocol.events.empty());
}

}  // namespace
}  // namespace pagora
