// Raw packet services end to end: pagorad with the RAP server and two services from its
// pagorad.ini, one on a line of its own and one sharing the page lines; pagoctl rap
// streams a T42 file into each; the packets go out byte for byte, and a page written
// over the editorial link still decodes while the shared service runs at its limit.
// The card runs at real-time pace here, as the services' rates are per real second.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/roz_test_client.h"
#include "app/captured_messages.h"
#include "program_run.h"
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
  run.Start("[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0"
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

}  // namespace
}  // namespace pagora
