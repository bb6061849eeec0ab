// Raw packet services end to end: pagorad with the RAP server and two services from its
// pagorad.ini, one on a line of its own and one sharing the page lines; pagoctl rap
// streams a T42 file into each; the packets go out byte for byte, and a page written
// over the editorial link still decodes while the shared service runs at its limit.
// The card runs at real-time pace here, as the services' rates are per real second.
// Then the server's guards against misbehaving clients through the real port: every
// Write answered, held Writes kept and answered, the right to open a service, the
// logon throttle and the closing reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/logon_throttle.h"
#include "access/roz_test_client.h"
#include "app/captured_messages.h"
#include "program_run.h"
#include "rap/rap_test_client.h"
#include "teletext/hamming.h"
#include "tools/pagoctl/rap_stream.h"

namespace pagora {
namespace {

using testing::ProgramRun;

// n packets of magazine 8 row 30 whose data bytes all carry `tag` + the packet's number.
std::string PacketFile(const std::string& path, int n, std::uint8_t tag) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    std::array<std::uint8_t, kPacketSize> packet{};
    EncodeMrag(8, 30, std::span(packet).first<2>());
    std::fill(packet.begin() + 2, packet.end(), static_cast<std::uint8_t>(tag + i));
    bytes.append(packet.begin(), packet.end());
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// How many of the file's packets appear whole in the stream.
int PacketsOnAir(const std::vector<std::uint8_t>& air, int n, std::uint8_t tag) {
  std::set<std::string> sent;
  for (std::size_t at = 0; at + kPacketSize <= air.size(); at += kPacketSize) {
    sent.emplace(air.begin() + static_cast<std::ptrdiff_t>(at),
                 air.begin() + static_cast<std::ptrdiff_t>(at + kPacketSize));
  }
  int found = 0;
  for (int i = 0; i < n; ++i) {
    std::array<std::uint8_t, kPacketSize> packet{};
    EncodeMrag(8, 30, std::span(packet).first<2>());
    std::fill(packet.begin() + 2, packet.end(), static_cast<std::uint8_t>(tag + i));
    found += sent.count(std::string(packet.begin(), packet.end())) != 0 ? 1 : 0;
  }
  return found;
}

TEST(RapOnAirTest, StreamedPacketsGoOutWholeBesideThePages) {
  testing::CapturedMessages messages;
  ProgramRun run("rap_e2e");
  // Line 6 and the 16 page lines of a field: 17 packets a field in the T42 stream.
  run.Start("T42LinesPerField=17\n[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0"
            "\n[RAPCommunication]\nAddress=127.0.0.1\nPort=0"
                "\n[RAP Services.Own]\nShare Page Lines=NO\nLines=6,318\nMax Packets=1000\n"
                "[RAP Services.Shared]\nShare Page Lines=YES\nMean Periode=1\nMax Packets=50\n",
            true);  // the rates count real seconds: the card keeps their pace
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kOnAir) > 0; }, [] {}))
      << run.Console();
  EXPECT_EQ(messages.Count(msg::kRapServerStarted), 1);
  EXPECT_EQ(messages.Count(msg::kConfigureFailed), 0);
  const std::uint16_t net_port = testing::ReportedPort(messages, msg::kNetServerStarted, 2);
  const std::uint16_t rap_port = testing::ReportedPort(messages, msg::kRapServerStarted, 1);
  ASSERT_NE(net_port, 0);
  ASSERT_NE(rap_port, 0);

  // A page over the editorial link, to see the carousel go on beside the services.
  auto client = std::make_unique<testing_roz::RozClient>(net_port);
  ASSERT_TRUE(testing::WaitFor([&] { return client->IsConnected(); }, [&] { client->Poll(); }));
  ASSERT_TRUE(client->Logon("Administrator", run.Password()));
  TTXTransmitPage page;
  page.SetPageNumber(0x180);
  page.SetText(1, 0, "Pages and packets");
  ASSERT_TRUE(client->WritePage(page, 0x180));
  ASSERT_TRUE(
      testing::WaitFor([&] { return client->answers.size() >= 2; }, [&] { client->Poll(); }));

  const auto stream = [&](const std::string& service, const std::string& file) {
    std::ostringstream out, err;
    PagoctlContext context{out, err, {}, {}, {}};
    context.passwords.environment = [&](const char*) -> std::optional<std::string> {
      return run.Password();
    };
    PagoctlOptions options;
    const ParseOutcome parsed =
        ParsePagoctlArguments({"pagoctl", "-q", "-u", "Administrator", "rap", service, file,
                               "--rate", "200", "--rap-port", std::to_string(rap_port)},
                              options);
    EXPECT_TRUE(parsed.run) << parsed.text;
    EXPECT_EQ(StreamRap(options, context), 0) << err.str();
  };
  stream("own", PacketFile(run.Dir() + "own.t42", 60, 0x20));  // service names in any case
  stream("Shared", PacketFile(run.Dir() + "shared.t42", 60, 0x80));

  int own = 0;
  int shared = 0;
  EXPECT_TRUE(testing::WaitFor(
      [&] {
        const std::vector<std::uint8_t> air = run.AirTail(1u << 30);
        own = PacketsOnAir(air, 60, 0x20);
        shared = PacketsOnAir(air, 60, 0x80);
        return own == 60 && shared == 60;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }))
      << own << " " << shared;
  EXPECT_TRUE(run.WaitOnAir(0x180, [](const std::vector<std::string>& rows) {
    return ProgramRun::Row(rows, 1) == "Pages and packets";
  }));
  EXPECT_EQ(run.Stop(), 0) << run.Console();
}

// A RAP client of pagorad on its own thread: each request waits for its answer.
class RapPeer {
 public:
  explicit RapPeer(std::uint16_t port) : client_(port) {
    EXPECT_TRUE(testing::WaitFor([&] { return client_.connected; }, [&] { client_.Poll(); }));
  }
  // Waits until n answers have come; the answers.
  const std::vector<std::uint32_t>& Await(std::size_t n) {
    EXPECT_TRUE(testing::WaitFor([&] { return client_.replies.size() >= n; },
                                 [&] { client_.Poll(); }))
        << "answers: " << client_.replies.size();
    return client_.replies;
  }
  std::uint32_t Open(const std::string& user, const std::string& password,
                     const std::string& service) {
    client_.Open(user, password, service);
    const auto& replies = Await(client_.replies.size() + 1);
    return replies.empty() ? 999 : replies.back();
  }
  testing_rap::RapClient& client() { return client_; }

 private:
  testing_rap::RapClient client_;
};

TEST(RapServerGuardTest, WritesRightsAndLogonsThroughTheRealPort) {
  testing::CapturedMessages messages;
  ProgramRun run("rap_guard_e2e");
  // "Still" sends nothing (Max Packets 0), so what is in its buffer stays there. Line 6
  // and the 16 page lines of a field: 17 packets a field in the T42 stream.
  run.Start("T42LinesPerField=17\n[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0"
            "\n[RAPCommunication]\nAddress=127.0.0.1\nPort=0"
            "\n[RAP Services.Still]\nShare Page Lines=NO\nLines=6\nMax Buffer Size=100\n"
            "Max Packets=0\n[Users.User]\nCan Open RAP Services=still\n");
  ASSERT_TRUE(testing::WaitFor([&] { return messages.Count(msg::kOnAir) > 0; }, [] {}))
      << run.Console();
  EXPECT_EQ(messages.Count(msg::kConfigureFailed), 0);
  const std::uint16_t net_port = testing::ReportedPort(messages, msg::kNetServerStarted, 2);
  const std::uint16_t rap_port = testing::ReportedPort(messages, msg::kRapServerStarted, 1);
  ASSERT_NE(net_port, 0);
  ASSERT_NE(rap_port, 0);
  auto editor = std::make_unique<testing_roz::RozClient>(net_port);
  ASSERT_TRUE(testing::WaitFor([&] { return editor->IsConnected(); }, [&] { editor->Poll(); }));
  ASSERT_TRUE(editor->Logon("Administrator", run.Password()));
  const auto command = [&](const std::string& text) {
    const std::size_t before = editor->answers.size();
    EXPECT_TRUE(editor->Generic(text));
    EXPECT_TRUE(testing::WaitFor([&] { return editor->answers.size() > before + 0; },
                                 [&] { editor->Poll(); }));
    return editor->answers.back();
  };
  ASSERT_TRUE(testing::WaitFor([&] { return !editor->answers.empty(); }, [&] { editor->Poll(); }));

  RapPeer feed(rap_port);
  auto& client = feed.client();
  EXPECT_EQ(feed.Open("Administrator", run.Password(), "Still"), kRAPOk);
  client.Write(7000);  // more than one frame carries
  client.Write(90);
  client.Write(20);  // 9 free: held
  feed.Await(3);
  EXPECT_EQ(feed.Open("Administrator", run.Password(), "still"), kRAPOk);  // keeps it
  EXPECT_EQ(command("SET RAP Services.Still.Max Buffer Size=50"), "Generic Complete");
  feed.Await(5);  // the held Write fits the new, empty buffer
  client.Write(40);  // 29 free: held
  EXPECT_EQ(command("SET RAP Services.Still.Max Buffer Size=30"), "Generic Complete");
  feed.Await(6);  // it can never fit now
  client.Write(5);
  EXPECT_EQ(feed.Await(7), (std::vector<std::uint32_t>{kRAPOk, kRAPWriteError, kRAPOk, kRAPOk,
                                                       kRAPOk, kRAPWriteError, kRAPOk}));
  EXPECT_EQ(messages.Count(msg::kRapWriteTooLarge), 1);

  // User may open what pagorad.ini gives it; a user added since may open nothing.
  EXPECT_EQ(command("ADD Users.Feed"), "Generic Complete");
  EXPECT_EQ(command("SET Users.Feed.Password=feed"), "Generic Complete");
  RapPeer others(rap_port);
  EXPECT_EQ(others.Open("Feed", "feed", "Still"), kRAPAccessDenied);
  EXPECT_EQ(others.Open("User", run.Password(), "Still"), kRAPOk);
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapServiceDenied),
            (std::vector<std::vector<std::string>>{{"RAPNet", "Feed", "127.0.0.1", "Still"}}));

  // A flood of wrong passwords: after the free ones each answer comes later.
  RapPeer guesser(rap_port);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(guesser.Open("Administrator", "guess" + std::to_string(i), "Still"),
              kRAPInvalidUser);
  }
  const auto taken = std::chrono::steady_clock::now() - start;
  EXPECT_GE(taken, std::chrono::milliseconds(LogonThrottle::kFirstDelayMs * 7));  // 250+500+1000
  EXPECT_EQ(guesser.Open("Nobody", "guess", "Still"), kRAPInvalidUser);  // no name told
  EXPECT_EQ(messages.ArgumentsOf(msg::kRapLogonRefused),
            (std::vector<std::vector<std::string>>{
                {"RAPNet", "127.0.0.1", "Administrator", "wrong password", "1"}}));

  // Every session that ends is logged with its reason.
  EXPECT_EQ(run.Stop(), 0) << run.Console();
  auto ended = messages.ArgumentsOf(msg::kRapConnectionTerminated);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::vector<std::string>>{{"?", "server shut down"},
                                                          {"Still", "server shut down"},
                                                          {"Still", "server shut down"}}));
}

}  // namespace
}  // namespace pagora
