// pagoctl end to end: the service program run as pagorad runs it, on the virtual card in
// fast mode with a ROZ/Uzo link on a loopback port, and pagoctl's own code as the
// client. A header format set with pagoctl shows on air (decoded by libzvbi), and the
// page written with pagoctl put is in pagoctl list.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/captured_messages.h"
#include "app/ini_file.h"
#include "program_run.h"
#include "tools/pagoctl/pagoctl_run.h"

namespace pagora {
namespace {

using testing::ProgramRun;

class PagoctlOnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.Start("[Communication]\nEditors=net\n[Editors]\nAddress=127.0.0.1\nPort=0\n");
    port_ = testing::ReportedPort(messages_, msg::kNetServerStarted, 2);
    ASSERT_NE(port_, 0) << run_.Console();
    ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kOnAir) > 0; }, [] {}))
        << run_.Console();
  }

  // Runs pagoctl as `user_` (Administrator unless a test changes it, with the initial
  // password); its exit code, with what it printed in out_ and err_.
  int Pagoctl(std::vector<std::string> args) {
    std::vector<std::string> full = {"pagoctl",   "-p",   std::to_string(port_), "-u", user_,
                                     "--timeout", "10000"};
    full.insert(full.end(), args.begin(), args.end());
    PagoctlOptions options;
    const ParseOutcome parsed = ParsePagoctlArguments(full, options);
    EXPECT_TRUE(parsed.run) << parsed.text;
    if (!parsed.run) return parsed.exit_code;
    out_.str("");
    err_.str("");
    PagoctlContext context{out_, err_, {}, {}, {}};
    context.passwords.environment = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "PAGORA_PASSWORD") return password_.value_or(run_.Password());
      if (std::string(name) == "PAGORA_NEW_PASSWORD") return new_password_;
      return std::nullopt;
    };
    return RunPagoctl(options, context);
  }

  testing::CapturedMessages messages_;
  ProgramRun run_{"pagoctl_e2e"};
  std::uint16_t port_ = 0;
  std::string user_ = "Administrator";
  std::optional<std::string> password_;      // nullopt: the initial password
  std::optional<std::string> new_password_;  // of users add
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(PagoctlOnAirTest, AHeaderFormatSetWithPagoctlGoesOnAirAndListShowsThePages) {
  const std::string file = run_.Dir() + "p150.tti";
  std::ofstream(file) << "PN,15000\r\nSC,0000\r\nPS,8000\r\nOL,1,Written with pagoctl\r\n"
                      << "PN,15001\r\nSC,0001\r\nPS,8000\r\nOL,1,Second subpage\r\n";
  ASSERT_EQ(Pagoctl({"put", file}), 0) << err_.str() << run_.Console();

  ASSERT_EQ(Pagoctl({"set", "Teletext.Row 0=Pagoctl %ppp %hh:%mm:%ss"}), 0)
      << out_.str() << err_.str();
  EXPECT_EQ(out_.str(), "Complete\n");
  // The header of the page on air follows the new format, clock included.
  const std::regex header("Pagoctl 150 [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
  std::string seen;
  EXPECT_TRUE(run_.WaitOnAir(0x150, [&](const std::vector<std::string>& rows) {
    seen = rows.empty() ? "" : rows[0];
    return std::regex_search(seen, header);
  })) << seen;

  EXPECT_EQ(Pagoctl({"get", "Teletext.Row 0"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Pagoctl %ppp %hh:%mm:%ss\n");

  EXPECT_EQ(Pagoctl({"-q", "list"}), 0) << err_.str();
  EXPECT_NE(("\n" + out_.str()).find("\n150 2\n"), std::string::npos) << out_.str();

  // A refusal of the tree ends pagoctl with 1.
  EXPECT_EQ(Pagoctl({"set", "Teletext.Framing Code=300"}), 1);
  EXPECT_EQ(out_.str(), "Out of range\n");

  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
  // The change was kept for the next start.
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(run_.Dir() + "pagorad.ini", error));
  std::string stored;
  ini.Get("Teletext", "Row 0", stored);
  EXPECT_EQ(stored, "Pagoctl %ppp %hh:%mm:%ss");
}

TEST_F(PagoctlOnAirTest, AUserAddedWithPagoctlLogsOnWithItsPasswordAndRights) {
  new_password_ = "editor's own";
  ASSERT_EQ(Pagoctl({"users", "add", "Editor"}), 0) << err_.str();
  ASSERT_EQ(Pagoctl({"users", "list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Administrator\nUser\nEditor\n");
  // The password is logged masked and stored enciphered.
  const auto executed = messages_.ArgumentsOf(msg::kConfigCommandExecuted);
  EXPECT_NE(std::find(executed.begin(), executed.end(),
                      std::vector<std::string>{"SET Users.Editor.Password=*****", "Administrator"}),
            executed.end());
  for (const auto& arguments : executed) {
    for (const std::string& a : arguments) EXPECT_EQ(a.find("editor's own"), std::string::npos);
  }
  std::ifstream ini(run_.Dir() + "pagorad.ini");
  const std::string stored((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("[Users.Editor]"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("editor's own"), std::string::npos) << stored;

  user_ = "Editor";
  password_ = "wrong";
  EXPECT_EQ(Pagoctl({"get", "Page Lines"}), 3);
  password_ = "editor's own";
  // A new user reads the configuration but may not change it.
  EXPECT_EQ(Pagoctl({"get", "Page Lines"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "7-22,320-335\n");
  EXPECT_EQ(Pagoctl({"set", "Teletext.Framing Code=40"}), 1);
  EXPECT_EQ(out_.str(), "Write access denied\n");

  user_ = "Administrator";
  password_.reset();
  EXPECT_EQ(Pagoctl({"users", "rm", "Editor"}), 0) << err_.str();
  user_ = "Editor";
  password_ = "editor's own";
  EXPECT_EQ(Pagoctl({"get", "Page Lines"}), 3);
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

// Users changed under other spellings of their names keep the change over a restart,
// and a user that removes itself gets its reply while pagorad stays on air.
TEST_F(PagoctlOnAirTest, UserChangesUnderAnySpellingSurviveARestartAndAUserMayRemoveItself) {
  new_password_ = "first";
  ASSERT_EQ(Pagoctl({"users", "add", "Ed"}), 0) << err_.str();
  ASSERT_EQ(Pagoctl({"config", "SET users.ed.Can Write Configuration=YES"}), 0) << err_.str();
  new_password_ = "second";
  ASSERT_EQ(Pagoctl({"users", "passwd", "ed"}), 0) << err_.str();
  ASSERT_EQ(Pagoctl({"users", "add", "Carol"}), 0) << err_.str();
  ASSERT_EQ(Pagoctl({"config", "REMOVE Main.Users.Carol"}), 0) << err_.str();
  ASSERT_EQ(run_.Stop(), 0) << run_.Console();

  run_.StartAgain();
  ASSERT_TRUE(testing::WaitFor([&] { return messages_.Count(msg::kOnAir) > 1; }, [] {}))
      << run_.Console();
  port_ = testing::ReportedPort(messages_, msg::kNetServerStarted, 2, 1);  // chosen anew
  ASSERT_NE(port_, 0);
  ASSERT_EQ(Pagoctl({"users", "list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(), "Administrator\nUser\nEd\n");
  user_ = "Ed";
  password_ = "first";
  EXPECT_EQ(Pagoctl({"get", "Page Lines"}), 3);
  password_ = "second";
  ASSERT_EQ(Pagoctl({"users", "rm", "Ed"}), 0) << err_.str() << run_.Console();
  EXPECT_EQ(Pagoctl({"get", "Page Lines"}), 3);
  user_ = "Administrator";
  password_.reset();
  ASSERT_EQ(Pagoctl({"users", "list"}), 0) << err_.str() << run_.Console();
  EXPECT_EQ(out_.str(), "Administrator\nUser\n");
  const auto executed = messages_.ArgumentsOf(msg::kConfigCommandExecuted);
  EXPECT_NE(std::find(executed.begin(), executed.end(),
                      std::vector<std::string>{"REMOVE Users.Ed", "Ed"}),
            executed.end());
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
  std::ifstream ini(run_.Dir() + "pagorad.ini");
  const std::string stored((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find("Users.Ed"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Carol"), std::string::npos) << stored;
}

// What a .tti file says comes back from the server as it was put: the description, the
// cycle time of every subpage (also of a page of one subpage), rows 26 to 28 and links.
TEST_F(PagoctlOnAirTest, ATTIFilePutAndGotBackKeepsWhatItSaid) {
  std::string row26 = "@";
  for (int t = 0; t < 13; ++t) row26 += std::string{static_cast<char>(0x41 + t), 'O', '\x7f'};
  struct Case {
    const char* page;
    std::string text;
  };
  const Case cases[] = {
      {"160",
       "DE,Results of today\r\nPN,16000\r\nCT,7,T\r\nSC,0000\r\nPS,8000\r\n"
       "OL,1,One subpage\r\nFL,100,2a0,161,8ff,8ff,100\r\nOL,26," + row26 + "\r\n"},
      {"170",
       "DE,Two\r\nPN,17001\r\nCT,5,T\r\nSC,0001\r\nPS,8000\r\nOL,1,first\r\n"
       "PN,17002\r\nCT,9,T\r\nSC,0002\r\nPS,8000\r\nOL,1,second\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const std::string file = run_.Dir() + "put" + c.page + ".tti";
    std::ofstream(file, std::ios::binary) << c.text;
    ASSERT_EQ(Pagoctl({"put", file}), 0) << err_.str() << run_.Console();
    ASSERT_EQ(Pagoctl({"get", c.page}), 0) << err_.str();
    // Rows are written back padded to 40 columns.
    std::string expected;
    std::istringstream lines(c.text);
    for (std::string line; std::getline(lines, line);) {
      line.pop_back();  // the CR
      if (line.rfind("OL,1,", 0) == 0) line.resize(45, ' ');
      expected += line + "\r\n";
    }
    EXPECT_EQ(out_.str(), expected);
  }
  // On air the links of X/27/0 carry magazines relative to the page's own: page 160's
  // second link, 2A0, goes out with magazine 2 XOR 1.
  int magazine = -1;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        bool in_page = false;
        for (const auto& p : testing::T42Packets(run_.AirTail())) {
          const int a = testing::HammingDecode84(p[0]);
          const int b = testing::HammingDecode84(p[1]);
          if (a < 0 || b < 0 || (a & 7) != 1) continue;
          const int row = (a >> 3) | (b << 1);
          if (row == 0) {
            in_page = testing::HammingDecode84(p[2]) == 0 && testing::HammingDecode84(p[3]) == 6;
          } else if (in_page && row == 27 && testing::HammingDecode84(p[2]) == 0) {
            const std::uint8_t* link = &p[3 + 6];  // link 1: six bytes after link 0
            magazine = (testing::HammingDecode84(link[3]) >> 3 & 1) |
                       (testing::HammingDecode84(link[5]) >> 2 & 3) << 1;
            if (testing::HammingDecode84(link[0]) != 0 || testing::HammingDecode84(link[1]) != 0xA) {
              magazine = -2;
            }
          }
        }
        return magazine != -1;
      },
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
  EXPECT_EQ(magazine, 2 ^ 1);
  EXPECT_EQ(run_.Stop(), 0) << run_.Console();
}

}  // namespace
}  // namespace pagora
