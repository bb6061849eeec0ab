// pagoctl rap against the real RAP server on loopback: packets streamed from a file
// reach the service's line, at the rate asked for.
#include "tools/pagoctl/rap_stream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "access/user_database.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "rap/rap_handler.h"
#include "rap/rap_net_server.h"
#include "support/test_secrets.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

class RapStreamTest : public ::testing::Test {
 protected:
  RapStreamTest() {
    auto handler = std::make_unique<RAPHandler>("Data", false, Sequence::Parse("6"), 100);
    handler_ = handler.get();
    std::string_view refusal;
    EXPECT_TRUE(handler_->SetConfigItem(RAPHandler::kMeanPeriode, "1", refusal));
    EXPECT_TRUE(handler_->SetConfigItem(RAPHandler::kMaxPackets, "1000", refusal));
    EXPECT_TRUE(vbi_.EnhancedPackets().AddHandler(std::move(handler)));
    EXPECT_TRUE(server_.Start("127.0.0.1", 0));
  }

  // A file of n packets, row 31 of magazine 1, data bytes = the packet's number.
  std::string PacketFile(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) {
      std::array<std::uint8_t, kPacketSize> packet{};
      EncodeMrag(1, 31, std::span(packet).first<2>());
      std::fill(packet.begin() + 2, packet.end(), static_cast<std::uint8_t>(0x20 + i));
      bytes.append(packet.begin(), packet.end());
    }
    dir_.WriteFile("data.t42", bytes);
    return dir_ / "data.t42";
  }

  int Run(std::vector<std::string> args) {
    std::vector<std::string> full = {"pagoctl", "-q", "-u", "Administrator", "rap", "Data"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back("--rap-port");
    full.push_back(std::to_string(server_.LocalPort()));
    PagoctlOptions options;
    const ParseOutcome parsed = ParsePagoctlArguments(full, options);
    EXPECT_TRUE(parsed.run) << parsed.text;
    PagoctlContext context{out_, err_, {}, {}, {}};
    context.passwords.environment = [](const char*) -> std::optional<std::string> {
      return "secret";
    };
    // Each wait of the client runs the server and one field (20 ms on the clock).
    context.idle = [this] {
      server_.TimeSlice();
      clock_.Advance(20);
      std::vector<std::uint8_t> slots(64 * kVbiSlotSize);
      vbi_.FillField(slots, first_field_);
      first_field_ = !first_field_;
    };
    return StreamRap(options, context);
  }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  VBIManager vbi_{carrousel_, queue_};
  UserDatabase users_{test_support::TestSecrets()};
  RAPNetServer server_{vbi_.EnhancedPackets(), users_};
  RAPHandler* handler_ = nullptr;
  ScratchDirectory dir_;
  std::ostringstream out_;
  std::ostringstream err_;
  bool first_field_ = true;
};

TEST_F(RapStreamTest, AFileIsStreamedAtItsRate) {
  const std::string file = PacketFile(150);
  const std::uint32_t start = clock_.TickCount();
  EXPECT_EQ(Run({file, "--rate", "20"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "150 packets sent to Data\n");
  // 150 packets at 20 a second take about 7.5 seconds of the clock (line 6, in every
  // other field, could carry 25 a second).
  const std::uint32_t took = clock_.TickCount() - start;
  EXPECT_GE(took, 7400u);
  EXPECT_LE(took, 7800u);
  EXPECT_EQ(handler_->Waiting() + handler_->SentCounter().Total(), 150u);
}

TEST_F(RapStreamTest, RefusalsGiveTheirExitCodes) {
  const std::string file = PacketFile(1);
  std::vector<std::string> args = {
      "pagoctl", "-u", "Administrator", "rap",
      "Nothing", file, "--rap-port",    std::to_string(server_.LocalPort())};
  PagoctlOptions options;
  ASSERT_TRUE(ParsePagoctlArguments(args, options).run);
  PagoctlContext context{out_, err_, {}, {}, {}};
  context.passwords.environment = [](const char*) -> std::optional<std::string> {
    return "secret";
  };
  context.idle = [this] { server_.TimeSlice(); };
  EXPECT_EQ(StreamRap(options, context), ExitValue(PagoctlExit::kRefused));
  EXPECT_NE(err_.str().find("Invalid stream id (RAP)"), std::string::npos) << err_.str();
  context.passwords.environment = [](const char*) -> std::optional<std::string> { return "wrong"; };
  options.rap_service = "Data";
  EXPECT_EQ(StreamRap(options, context), ExitValue(PagoctlExit::kLogonRefused));
  options.rap_file = dir_ / "missing.t42";
  EXPECT_EQ(StreamRap(options, context), ExitValue(PagoctlExit::kFile));
  // A file that is no whole number of packets is refused before anything is sent.
  dir_.WriteFile("broken.t42", std::string(kPacketSize * 2 + 5, 'x'));
  options.rap_file = dir_ / "broken.t42";
  err_.str("");
  EXPECT_EQ(StreamRap(options, context), ExitValue(PagoctlExit::kFile));
  EXPECT_NE(err_.str().find("89 bytes is no whole number of 42-byte packets (5 bytes too many)"),
            std::string::npos)
      << err_.str();
}

}  // namespace
}  // namespace pagora
