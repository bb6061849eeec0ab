// Configuration commands end to end: a client sets items over the editorial link while
// pagorad is on air; what goes on air changes (the header format, serial or parallel
// transmission), pagorad.ini keeps the values, and after a restart they are in force
// again. A stored value that its item refuses is reported and the start goes on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/roz_test_client.h"
#include "app/captured_messages.h"
#include "app/ini_file.h"
#include "program_run.h"

namespace pagora {
namespace {

using testing::ProgramRun;
using testing_roz::RozClient;

int Hamming(std::uint8_t byte) {
  return testing::HammingDecode84(byte);
}

// Of the page headers in the newest output: how many there are and how many have C11
// (serial transmission) set.
std::pair<int, int> HeadersWithC11(const std::vector<std::uint8_t>& air) {
  int headers = 0;
  int serial = 0;
  for (const auto& p : testing::T42Packets(air)) {
    const int a = Hamming(p[0]);
    const int b = Hamming(p[1]);
    if (a < 0 || b < 0 || ((a >> 3) | (b << 1)) != 0) continue;
    const int c11 = Hamming(p[9]);
    if (c11 < 0) continue;
    ++headers;
    serial += c11 & 1;
  }
  return {headers, serial};
}

class ConfigurationOnAirTest : public ::testing::Test {
 protected:
  void Start(bool first) {
    if (first) {
      run_.Start(
          "[Communication]\nEditors=NET\n[Editors]\nAddress=127.0.0.1\nPort=0\n"
          "[Teletext]\nFraming Code=999\n");
    } else {
      run_.StartAgain();
    }
    // Each start reports the port the system chose.
    port_ = testing::ReportedPort(messages_, msg::kNetServerStarted, 2, starts_++);
    ASSERT_NE(port_, 0) << run_.Console();
    ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kOnAir) > on_air_; }, [] {}))
        << run_.Console();
    on_air_ = messages_.Count(msg::kOnAir);
    client_ = std::make_unique<RozClient>(port_);
    ASSERT_TRUE(testing::WaitFor([&] { return client_->IsConnected(); }, [&] { client_->Poll(); }));
    ASSERT_TRUE(client_->Logon("Administrator", run_.Password()));
    EXPECT_EQ(Answer(), "Reply 0");
  }
  std::string Answer() {
    const std::size_t before = client_->answers.size();
    if (!testing::WaitFor([&] { return client_->answers.size() > before; },
                          [&] { client_->Poll(); })) {
      return "<none>";
    }
    return client_->answers[before];
  }
  std::string Command(const std::string& text) {
    EXPECT_TRUE(client_->Generic(text));
    return Answer();
  }
  void WritePage() {
    TTXTransmitPage page;
    page.SetPageNumber(0x190);
    page.SetText(1, 0, "Configured");
    ASSERT_TRUE(client_->WritePage(page, 0x190));
    EXPECT_EQ(Answer(), "Reply 0");
  }
  bool HeaderOnAir(const std::string& start) {
    return run_.WaitOnAir(0x190, [&](const std::vector<std::string>& rows) {
      return !rows.empty() && rows[0].find(start) != std::string::npos;
    });
  }
  bool SerialIsOff() {
    return testing::WaitFor(
        [&] {
          const auto [headers, serial] = HeadersWithC11(run_.AirTail(1u << 20));
          return headers > 10 && serial == 0;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  }

  testing::CapturedMessages messages_;
  ProgramRun run_{"configuration_e2e"};
  std::uint16_t port_ = 0;
  std::size_t starts_ = 0;
  int on_air_ = 0;
  std::unique_ptr<RozClient> client_;
};

TEST_F(ConfigurationOnAirTest, ChangesGoOnAirAreStoredAndSurviveARestart) {
  Start(true);
  // The refused stored value was reported and the default kept.
  const auto refused = messages_.ArgumentsOf(msg::kConfigureFailed);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][0], "SET Teletext.Framing Code=999");
  EXPECT_EQ(Command("GET Teletext.Framing Code"), "Generic 39");

  WritePage();
  EXPECT_EQ(Command("SET Teletext.Row 0=Configured %ppp %hh:%mm"), "Generic Complete");
  EXPECT_TRUE(HeaderOnAir("Configured 190")) << run_.Console();
  EXPECT_EQ(Command("SET Teletext.Serial Transmission=NO"), "Generic Complete");
  EXPECT_TRUE(SerialIsOff());
  EXPECT_EQ(Command("SET Teletext.Page Lines=8-21,321-334"), "Generic Complete");
  EXPECT_EQ(Command("GET Teletext.Page Lines"), "Generic 8-21,321-334");
  EXPECT_EQ(Command("SET Teletext.Page Lines=7-22,320-400"),
            "Generic Overlapping or unsupported lines")
      << "a set the card cannot take is refused";
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();

  // pagorad.ini holds the three values.
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(run_.Dir() + "pagorad.ini", error));
  std::string value;
  EXPECT_TRUE(ini.Get("Teletext", "Row 0", value));
  EXPECT_EQ(value, "Configured %ppp %hh:%mm");
  EXPECT_TRUE(ini.Get("Teletext", "Serial Transmission", value));
  EXPECT_EQ(value, "NO");
  EXPECT_TRUE(ini.Get("Teletext", "Page Lines", value));
  EXPECT_EQ(value, "8-21,321-334");

  Start(false);
  EXPECT_EQ(Command("GET Teletext.Page Lines"), "Generic 8-21,321-334");
  WritePage();  // this test's repository keeps no backups
  EXPECT_TRUE(HeaderOnAir("Configured 190"));
  EXPECT_TRUE(SerialIsOff());
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

}  // namespace
}  // namespace pagora
