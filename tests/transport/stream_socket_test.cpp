#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "platform/clock.h"
#include "platform/loop_wait.h"
#include "platform/wake_event.h"
#include "transport/net_error.h"
#include "transport/socket_system.h"
#include "transport/stream_socket_client.h"
#include "transport/stream_socket_server.h"

namespace pagora {
namespace {

using testing_net::PollUntil;
using testing_net::RecordingClientNotify;
using testing_net::RecordingServerNotify;

NetError Net(NetCode code) {
  return MakeNetError(code);
}

// net.core.rmem_max: the kernel clamps a socket's receive buffer to it.
std::size_t KernelReceiveLimit() {
  std::ifstream in("/proc/sys/net/core/rmem_max");
  std::size_t limit = 212992;  // the kernel's default
  in >> limit;
  return limit;
}

TEST(NetErrorText, FixedTexts) {
  const struct {
    NetError error;
    const char* text;
  } cases[] = {
      {{0, 0}, "Net: Ok"},
      {{1000, 0}, "Net: Ok"},
      {{1000, 5}, "Net: Invalid host adress"},
      {{1000, 8}, "Net: Net reset or remote client hard close"},
      {{1000, 15}, "Net: Notify instance already has client"},
      {{1000, 16}, "Net: Unknown error code"},
      {{1000, 100}, "Net: Unexpected network error"},
      {{1000, 65535}, "Net: Unknown error code"},
      {{5, 0}, "Net: Non-network error"},
      {{5, 8}, "Net: Non-network error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetErrorText(c.error), c.text) << c.error.domain << "/" << c.error.code;
  }
}

// A listener on an ephemeral loopback port, a client connected to it and the server
// side of the connection adopted by `accepted`.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.Listen("127.0.0.1", 0), NetOk());
    port_ = server_.LocalPort();
    ASSERT_NE(port_, 0);
    listener_notify_.on_client = [this] {
      peer_seen_ = server_.PendingPeerName();
      accept_result_ = server_.AcceptClient(accepted_);
    };
  }

  void ConnectPair(const SocketOptions* client_options = nullptr) {
    ASSERT_EQ(client_.Connect("127.0.0.1", port_, 5000, client_options), NetOk());
    EXPECT_EQ(client_.GetState(), StreamSocketClient::State::kConnecting);
    ASSERT_TRUE(PollUntil([&] { return client_notify_.connected == 1 && accepted_.HasClient(); },
                          [&] {
                            server_.Poll();
                            client_.Poll();
                          }));
    EXPECT_EQ(accept_result_, NetOk());
  }

  NetClient& Accepted() { return *accepted_.Client(); }

  void PollBoth() {
    client_.Poll();
    if (accepted_.HasClient()) Accepted().Poll();
  }

  RecordingServerNotify listener_notify_;
  StreamSocketServer server_{&listener_notify_};
  std::uint16_t port_ = 0;
  RecordingClientNotify accepted_;
  RecordingClientNotify client_notify_;
  StreamSocketClient client_{&client_notify_};
  NetError accept_result_ = Net(NetCode::kUnexpected);
  std::string peer_seen_;
};

TEST_F(SocketPair, ConnectAcceptAndExchangeData) {
  ConnectPair();
  EXPECT_EQ(accepted_.connected, 1);
  EXPECT_TRUE(client_.IsReady());
  EXPECT_TRUE(Accepted().IsReady());
  EXPECT_EQ(client_.PeerName(), "127.0.0.1/" + std::to_string(port_));
  // The accepted side names the client's address and port; the name is offered only
  // while the connection waits.
  EXPECT_EQ(Accepted().PeerName(), peer_seen_);
  EXPECT_EQ(peer_seen_.rfind("127.0.0.1/", 0), 0u) << peer_seen_;
  EXPECT_EQ(server_.PendingPeerName(), "");

  ASSERT_EQ(client_.Send(std::span<const char>("hello", 5)), NetOk());
  ASSERT_TRUE(PollUntil([&] { return accepted_.received == "hello"; }, [&] { PollBoth(); }));
  ASSERT_EQ(Accepted().Send(std::span<const char>("back", 4)), NetOk());
  ASSERT_TRUE(PollUntil([&] { return client_notify_.received == "back"; }, [&] { PollBoth(); }));
  EXPECT_EQ(client_.Send({}), NetOk());
}

// The listener and both ends are registered for the main loop's wait while they are
// open: a quiet connection lets the loop sleep, a client's bytes end its wait.
TEST_F(SocketPair, TheMainLoopWaitsOnTheListenerAndItsConnections) {
  using Result = MainLoopWait::Result;
  const std::size_t listening = MainLoopWait::Watched();
  ASSERT_GE(listening, 1u);
  ConnectPair();
  EXPECT_EQ(MainLoopWait::Watched(), listening + 2);
  MainLoopWakeEvent().Clear();
  EXPECT_EQ(MainLoopWait::Wait(0), Result::kTimedOut);

  ASSERT_EQ(client_.Send(std::span<const char>("cmd", 3)), NetOk());
  EXPECT_EQ(MainLoopWait::Wait(20000), Result::kReady);
  ASSERT_TRUE(PollUntil([&] { return accepted_.received == "cmd"; }, [&] { PollBoth(); }));
  EXPECT_EQ(MainLoopWait::Wait(0), Result::kTimedOut);

  ASSERT_EQ(client_.Close(), NetOk());
  EXPECT_EQ(MainLoopWait::Watched(), listening + 1);
  // The peer's close ends the wait too; the accepted side then lets go of its socket.
  EXPECT_EQ(MainLoopWait::Wait(20000), Result::kReady);
  ASSERT_TRUE(PollUntil([&] { return !accepted_.disconnects.empty(); }, [&] { PollBoth(); }));
  EXPECT_EQ(MainLoopWait::Watched(), listening);
  ASSERT_EQ(server_.Close(), NetOk());
  EXPECT_EQ(MainLoopWait::Watched(), listening - 1);
}

TEST_F(SocketPair, NormalCloseGivesSuccessAndHardCloseGivesReset) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard close" : "normal close");
    SocketOptions options;
    options.hard_close = hard;
    ConnectPair(&options);
    ASSERT_EQ(client_.Close(), NetOk());
    EXPECT_FALSE(client_.IsConnected());
    ASSERT_TRUE(PollUntil([&] { return !accepted_.disconnects.empty(); }, [&] { PollBoth(); }));
    ASSERT_EQ(accepted_.disconnects.size(), 1u);
    EXPECT_EQ(accepted_.disconnects[0], hard ? Net(NetCode::kResetOrHardClose) : NetOk());
    EXPECT_FALSE(Accepted().IsConnected());
    EXPECT_EQ(Accepted().Close(), Net(NetCode::kNotConnected));
    EXPECT_TRUE(client_notify_.disconnects.empty());  // closing oneself is not reported
    // Ready for the next round.
    accepted_.AdoptClient(nullptr);
    accepted_.disconnects.clear();
    client_notify_.connected = 0;
  }
}

TEST_F(SocketPair, CloseFromWithinDataReceived) {
  ConnectPair();
  accepted_.close_on_data = true;
  ASSERT_EQ(client_.Send(std::span<const char>("x", 1)), NetOk());
  ASSERT_TRUE(PollUntil([&] { return !Accepted().IsConnected(); }, [&] { PollBoth(); }));
  EXPECT_EQ(accepted_.received, "x");
  EXPECT_EQ(Accepted().Poll(), NetOk());  // closed: nothing more happens
}

TEST_F(SocketPair, UnadoptedClientIsReset) {
  listener_notify_.on_client = nullptr;  // the owner does not adopt the connection
  ASSERT_EQ(client_.Connect("127.0.0.1", port_, 5000), NetOk());
  // The kernel completes a loopback connection before the listener accepts it.
  ASSERT_TRUE(PollUntil([&] { return client_notify_.connected == 1; }, [&] { client_.Poll(); }));
  ASSERT_TRUE(PollUntil([&] { return !client_notify_.disconnects.empty(); },
                        [&] {
                          server_.Poll();
                          client_.Poll();
                        }));
  EXPECT_EQ(listener_notify_.offered, 1);
  EXPECT_EQ(client_notify_.disconnects[0], Net(NetCode::kResetOrHardClose));
  EXPECT_TRUE(server_.IsListening());
}

TEST_F(SocketPair, AcceptClientTwiceGives15AndTheSecondConnectionIsReset) {
  NetError second = NetOk();
  listener_notify_.on_client = [&] {
    accept_result_ = server_.AcceptClient(accepted_);
    second = server_.AcceptClient(accepted_);
  };
  ConnectPair();
  EXPECT_EQ(second, Net(NetCode::kNotifyHasClient));

  // A further connection for the same notify object is refused and closed with a reset.
  RecordingClientNotify other_notify;
  StreamSocketClient other(&other_notify);
  ASSERT_EQ(other.Connect("127.0.0.1", port_, 5000), NetOk());
  ASSERT_TRUE(PollUntil([&] { return other_notify.connected == 1; }, [&] { other.Poll(); }));
  ASSERT_TRUE(PollUntil([&] { return !other_notify.disconnects.empty(); },
                        [&] {
                          server_.Poll();
                          other.Poll();
                        }));
  EXPECT_EQ(accept_result_, Net(NetCode::kNotifyHasClient));
  EXPECT_EQ(other_notify.disconnects[0], Net(NetCode::kResetOrHardClose));
  EXPECT_TRUE(Accepted().IsReady());  // the first connection is untouched
}

TEST_F(SocketPair, AcceptClientWithNothingWaitingGives10) {
  RecordingClientNotify n;
  EXPECT_EQ(server_.AcceptClient(n), Net(NetCode::kNotConnected));
  EXPECT_FALSE(n.HasClient());
}

TEST_F(SocketPair, SendWhileBytesAreUnsentGives11) {
  ConnectPair();
  // The accepted side does not read: fill the socket until bytes stay unsent.
  const std::string block(256 * 1024, 'a');
  std::size_t queued = 0;
  while (client_.GetState() == StreamSocketClient::State::kConnected && queued < (64u << 20)) {
    ASSERT_EQ(client_.Send(block), NetOk());
    queued += block.size();
  }
  ASSERT_EQ(client_.GetState(), StreamSocketClient::State::kUnsent);
  EXPECT_FALSE(client_.IsReady());
  EXPECT_TRUE(client_.IsConnected());
  const std::size_t unsent = client_.UnsentCount();
  EXPECT_GT(unsent, 0u);
  EXPECT_EQ(client_.Send(std::span<const char>("z", 1)), Net(NetCode::kNotReady));
  EXPECT_EQ(client_.UnsentCount(), unsent);  // nothing taken

  // Once the reader drains, every byte arrives, in order, and the client is ready again.
  ASSERT_TRUE(PollUntil([&] { return accepted_.received.size() == queued; }, [&] { PollBoth(); }));
  EXPECT_EQ(accepted_.received.find_first_not_of('a'), std::string::npos);
  EXPECT_TRUE(client_.IsReady());
}

TEST_F(SocketPair, CloseTwiceGives10) {
  ConnectPair();
  EXPECT_EQ(client_.Close(), NetOk());
  EXPECT_EQ(client_.Close(), Net(NetCode::kNotConnected));
  EXPECT_EQ(client_.Send(std::span<const char>("x", 1)), Net(NetCode::kNotReady));
  EXPECT_EQ(server_.Close(), NetOk());
  EXPECT_FALSE(server_.IsListening());
  EXPECT_EQ(server_.Close(), Net(NetCode::kNotConnected));
  EXPECT_EQ(server_.Poll(), NetOk());
}

TEST_F(SocketPair, ListenTwiceGives1AndConnectTwiceGives1) {
  EXPECT_EQ(server_.Listen("127.0.0.1", 0), Net(NetCode::kAlreadyConnected));
  ASSERT_EQ(client_.Connect("127.0.0.1", port_, 5000), NetOk());
  EXPECT_EQ(client_.Connect("127.0.0.1", port_, 5000), Net(NetCode::kAlreadyConnected));
}

// A loopback listener whose queue holds one connection and that never accepts: once
// one connection waits there, the kernel leaves further connects unanswered, so they
// stay in the connecting state for as long as a test needs.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The one connection the queue holds.
    if (filler_.Connect("127.0.0.1", port_, 5000) == NetOk()) {
      PollUntil([&] { return filler_notify_.connected == 1; }, [&] { filler_.Poll(); });
    }
  }
  ~FullListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // 0 when the listener could not be set up.
  std::uint16_t Port() const { return filler_notify_.connected == 1 ? port_ : 0; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  RecordingClientNotify filler_notify_;
  StreamSocketClient filler_{&filler_notify_};
};

TEST(StreamSocketClient, ConnectTimesOutByTheClock) {
  ManualClock clock(0, 1000);
  ScopedClock scoped(clock);
  FullListener full;
  ASSERT_NE(full.Port(), 0);
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  ASSERT_EQ(client.Connect("127.0.0.1", full.Port(), 200), NetOk());
  // Unanswered: still connecting at the time-out itself (the limit is the time-out
  // + 1 ms), given up one millisecond later.
  EXPECT_EQ(client.Poll(), NetOk());
  clock.Advance(200);
  EXPECT_EQ(client.Poll(), NetOk());
  ASSERT_EQ(client.GetState(), StreamSocketClient::State::kConnecting);
  clock.Advance(1);
  EXPECT_EQ(client.Poll(), Net(NetCode::kConnectTimeout));
  EXPECT_EQ(client.GetState(), StreamSocketClient::State::kClosed);
  EXPECT_EQ(n.connected, 0);
  EXPECT_TRUE(n.disconnects.empty());  // a failed connect is a result, not an event

  // A time-out of 0 ends an unanswered attempt at the shortest timer delay.
  RecordingClientNotify late_notify;
  StreamSocketClient late(&late_notify);
  ASSERT_EQ(late.Connect("127.0.0.1", full.Port(), 0), NetOk());
  EXPECT_EQ(late.Poll(), NetOk());
  ASSERT_EQ(late.GetState(), StreamSocketClient::State::kConnecting);
  clock.Advance(2);
  EXPECT_EQ(late.Poll(), Net(NetCode::kConnectTimeout));
  EXPECT_EQ(late_notify.connected, 0);
}

TEST_F(SocketPair, AnsweredConnectIsNotTimedOut) {
  ManualClock clock(0, 1000);
  ScopedClock scoped(clock);
  ASSERT_EQ(client_.Connect("127.0.0.1", port_, 200), NetOk());
  ASSERT_TRUE(PollUntil([&] { return client_notify_.connected == 1; }, [&] { client_.Poll(); }));
  clock.Advance(10000);
  EXPECT_EQ(client_.Poll(), NetOk());
  EXPECT_EQ(client_.GetState(), StreamSocketClient::State::kConnected);
}

TEST(StreamSocketServer, ListenerOptionsApplyToAdoptedClients) {
  RecordingServerNotify listener_notify;
  StreamSocketServer server(&listener_notify);
  SocketOptions options;
  options.hard_close = true;
  options.receive_buffer_size = 1 << 20;
  ASSERT_EQ(server.Listen("127.0.0.1", 0, &options), NetOk());
  RecordingClientNotify accepted;
  listener_notify.on_client = [&] { EXPECT_EQ(server.AcceptClient(accepted), NetOk()); };
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  ASSERT_EQ(client.Connect("127.0.0.1", server.LocalPort(), 5000), NetOk());
  ASSERT_TRUE(PollUntil([&] { return n.connected == 1; }, [&] { client.Poll(); }));
  ASSERT_TRUE(PollUntil([&] { return accepted.HasClient(); }, [&] { server.Poll(); }));
  auto& adopted = static_cast<StreamSocketClient&>(*accepted.Client());
  EXPECT_GE(adopted.ReceiveBufferSize(), std::min(std::size_t{1} << 20, KernelReceiveLimit()));
  EXPECT_GE(client.ReceiveBufferSize(), 4096u);  // the system size, at least 4096
  // The listener's hard-close option makes the adopted client's close a reset.
  ASSERT_EQ(adopted.Close(), NetOk());
  ASSERT_TRUE(PollUntil([&] { return !n.disconnects.empty(); }, [&] { client.Poll(); }));
  EXPECT_EQ(n.disconnects[0], Net(NetCode::kResetOrHardClose));
}

TEST(StreamSocketClient, ConnectToAClosedPortGives3) {
  // A port held by a socket that does not listen: nobody else can take it meanwhile,
  // and a connect there is refused.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{holder};
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  ASSERT_EQ(client.Connect("127.0.0.1", port, 5000), NetOk());
  NetError result = NetOk();
  ASSERT_TRUE(PollUntil([&] { return !result.Ok(); }, [&] { result = client.Poll(); }));
  EXPECT_EQ(result, Net(NetCode::kConnectError));
  EXPECT_EQ(n.connected, 0);
  EXPECT_EQ(client.GetState(), StreamSocketClient::State::kClosed);
}

TEST(StreamSocketServer, UnresolvableAddressGives5WithoutASocket) {
  for (const char* address : {"bad..address", "", "999.1.1.1"}) {
    SCOPED_TRACE(address);
    StreamSocketServer server(nullptr);
    EXPECT_EQ(server.Listen(address, 0), Net(NetCode::kInvalidHostAddress));
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.LocalPort(), 0);
    EXPECT_EQ(server.Close(), Net(NetCode::kNotConnected));  // no socket was made
  }
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  EXPECT_EQ(client.Connect("bad..address", 1, 100), Net(NetCode::kInvalidHostAddress));
}

TEST(StreamSocketServer, PortInUseGives3) {
  StreamSocketServer first(nullptr);
  ASSERT_EQ(first.Listen("127.0.0.1", 0), NetOk());
  StreamSocketServer second(nullptr);
  EXPECT_EQ(second.Listen("127.0.0.1", first.LocalPort()), Net(NetCode::kConnectError));
  EXPECT_FALSE(second.IsListening());
}

// Running out of descriptors (a flood of connections, or a leak elsewhere) must not
// shut the port: the listener pauses and accepts the waiting connection once a
// descriptor is free again.
TEST(StreamSocketServer, OutOfFileDescriptorsPausesTheListener) {
  RecordingServerNotify notify;
  StreamSocketServer server(&notify);
  ASSERT_EQ(server.Listen("127.0.0.1", 0), NetOk());
  RecordingClientNotify accepted;
  notify.on_client = [&] { EXPECT_EQ(server.AcceptClient(accepted), NetOk()); };
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  ASSERT_EQ(client.Connect("127.0.0.1", server.LocalPort(), 5000), NetOk());
  ASSERT_TRUE(PollUntil([&] { return n.connected == 1; }, [&] { client.Poll(); }));

  // UBSan checks a virtual call's target with a pipe the first time it meets the pair of
  // static and dynamic type; without descriptors that check would fail, so meet it now.
  static_cast<NetServerNotify&>(notify).ListenerTerminated(NetOk());
  notify.terminations.clear();

  // With no descriptor left, accepting the waiting connection fails with EMFILE: the
  // limit is lowered to the highest open descriptor and the holes below it are filled.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) highest = fd;
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
    fillers.push_back(fd);
  }
  const NetError first = server.Poll();
  const NetError second = server.Poll();
  const bool paused = server.AcceptPaused();
  for (const int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(first, NetOk());
  EXPECT_EQ(second, NetOk());
  EXPECT_TRUE(paused);
  EXPECT_TRUE(notify.terminations.empty());
  EXPECT_TRUE(server.IsListening());
  EXPECT_EQ(notify.offered, 0);
  // The connection left waiting does not end every main-loop wait meanwhile.
  MainLoopWakeEvent().Clear();
  EXPECT_EQ(MainLoopWait::Wait(0), MainLoopWait::Result::kTimedOut);

  // Descriptors are back: the same connection is accepted and carries data.
  ASSERT_TRUE(PollUntil([&] { return accepted.HasClient(); }, [&] { server.Poll(); }));
  EXPECT_FALSE(server.AcceptPaused());
  EXPECT_EQ(notify.offered, 1);
  ASSERT_EQ(client.Send(std::span<const char>("ok", 2)), NetOk());
  ASSERT_TRUE(
      PollUntil([&] { return accepted.received == "ok"; }, [&] { accepted.Client()->Poll(); }));
}

// The kernel clamps a receive buffer to its limit without failing; the client's own
// buffer follows what the kernel reports, not what was asked for.
TEST(StreamSocketClient, ReceiveBufferFollowsTheKernelsClamp) {
  const std::size_t limit = KernelReceiveLimit();
  const std::uint32_t asked = 256u << 20;
  if (limit >= asked) GTEST_SKIP() << "net.core.rmem_max allows " << limit;
  RecordingServerNotify listener_notify;
  StreamSocketServer server(&listener_notify);
  ASSERT_EQ(server.Listen("127.0.0.1", 0), NetOk());
  SocketOptions options;
  options.receive_buffer_size = asked;
  RecordingClientNotify n;
  StreamSocketClient client(&n);
  ASSERT_EQ(client.Connect("127.0.0.1", server.LocalPort(), 5000, &options), NetOk());
  EXPECT_LE(client.ReceiveBufferSize(), std::max<std::size_t>(limit, 4096));
  EXPECT_GE(client.ReceiveBufferSize(), 4096u);
}

// A peer that sends without pause gets at most kMaxReceivePerPoll bytes handled per
// Poll; the rest follows on the next passes, in order.
TEST_F(SocketPair, OnePollReceivesABoundedAmount) {
  SocketOptions options;
  options.receive_buffer_size = 1u << 20;  // one read could take far more than the cap
  ConnectPair(&options);
  std::string sent(512 * 1024, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 23);
  ASSERT_EQ(Accepted().Send(std::span<const char>(sent.data(), sent.size())), NetOk());
  auto& sender = static_cast<StreamSocketClient&>(Accepted());
  // The kernel takes what fits in both sockets; the client does not read meanwhile.
  for (int i = 0; i < 1000 && sender.UnsentCount() > 0; ++i) sender.Poll();
  const std::size_t in_kernel = sent.size() - sender.UnsentCount();

  client_.Poll();
  EXPECT_GT(client_notify_.received.size(), 0u);
  EXPECT_LE(client_notify_.received.size(), StreamSocketClient::kMaxReceivePerPoll);
  if (in_kernel > 2 * StreamSocketClient::kMaxReceivePerPoll) {
    client_.Poll();
    EXPECT_LE(client_notify_.received.size(), 2 * StreamSocketClient::kMaxReceivePerPoll);
  }
  ASSERT_TRUE(PollUntil([&] { return client_notify_.received.size() == sent.size(); },
                        [&] { PollBoth(); }));
  EXPECT_EQ(client_notify_.received, sent);
}

TEST(SocketSystem, StartupFailureIsRememberedForListenAndConnect) {
  ASSERT_EQ(SocketSystem::Instances(), 0);
  const auto previous = SocketSystem::InstallStartupStep([] { return false; });
  {
    StreamSocketServer server(nullptr);
    EXPECT_EQ(SocketSystem::Instances(), 1);
    SocketSystem::InstallStartupStep(previous);  // later start-ups would succeed
    EXPECT_EQ(server.Listen("127.0.0.1", 0), Net(NetCode::kInvalidNetworkSubsystem));
    RecordingClientNotify n;
    StreamSocketClient client(&n);
    EXPECT_EQ(client.Connect("127.0.0.1", 1, 100), Net(NetCode::kInvalidNetworkSubsystem));
    EXPECT_EQ(NetErrorText(SocketSystem::StartupError()), "Net: Invalid network subsystem");
  }
  EXPECT_EQ(SocketSystem::Instances(), 0);
  // The error outlives every socket object.
  EXPECT_EQ(SocketSystem::StartupError(), Net(NetCode::kInvalidNetworkSubsystem));
  SocketSystem::ClearStartupError();
  StreamSocketServer server(nullptr);
  EXPECT_EQ(server.Listen("127.0.0.1", 0), NetOk());
}

TEST(NetClientNotify, DestroyingEitherSideUnbinds) {
  auto notify = std::make_unique<RecordingClientNotify>();
  auto client = std::make_unique<StreamSocketClient>(notify.get());
  EXPECT_EQ(notify->Client(), client.get());
  client.reset();
  EXPECT_FALSE(notify->HasClient());
  client = std::make_unique<StreamSocketClient>(notify.get());
  notify.reset();
  EXPECT_EQ(client->Notify(), nullptr);
}

}  // namespace
}  // namespace pagora
