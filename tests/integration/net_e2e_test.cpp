// Editorial access end to end: the service program run as pagorad runs it
// (ServiceApplication::Main with its pagorad.ini) on the virtual card in fast mode with
// a ROZ/Uzo link on a loopback port; clients made of the system's own client classes
// write pages, and libzvbi decodes what went on air from the T42 output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_secrets.h"
#include "access/roz_test_client.h"
#include "app/captured_messages.h"
#include "app/core/console_keys.h"
#include "app/core/inserter_app.h"
#include "program_run.h"
#include "transport/net_test_util.h"
#include "transport/stream_socket_server.h"
#include "zvbi_decoder.h"

namespace pagora {
namespace {

using testing_roz::RozClient;

using testing::ReadT42Tail;
using testing::WaitFor;

TTXTransmitPage TextPage(std::uint32_t number, const std::string& text) {
  TTXTransmitPage page;
  page.SetPageNumber(number);
  page.SetText(1, 0, text);
  return page;
}

class NetOnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "net_e2e_" + std::to_string(::getpid()) + "/";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "pages");
    std::ofstream(dir_ + "pagorad.ini")
        << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=0\nLogToSystem=0\nLogToFile=1\n"
           "[Repository]\nPath=pages\n"
           "[Card]\nDevice=virtual\n"
           "[VirtualCard]\nClock=Fast\nTSOutput=\nT42Output="
        << dir_ << "air.t42\n"
        << "[Communication]\nEditors=net\n"
           "[Editors]\nAddress=127.0.0.1\nPort=0\nLogCommunication=1\n";
    // The secrets file the program will read; the test logs on with its password.
    const SecretsFileResult secrets =
        AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir_));
    ASSERT_TRUE(secrets.ok());
    password_ = secrets.secrets.initial_password;

    app_.SetProgramDirectory(dir_);
    app_.SetConsole(keys_, console_);
    program_ = std::thread([this] {
      char name[] = "pagorad";
      char* argv[] = {name, nullptr};
      exit_code_ = ServiceApplication::Main(1, argv);
    });
    // The system chose the port; the start message tells it.
    port_ = testing::ReportedPort(messages_, msg::kNetServerStarted, 2);
    ASSERT_NE(port_, 0) << console_.str();
  }
  void TearDown() override {
    app_.RequestStop();
    if (program_.joinable()) program_.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::unique_ptr<RozClient> Connect() {
    auto client = std::make_unique<RozClient>(port_);
    EXPECT_TRUE(WaitFor([&] { return client->IsConnected(); }, [&] { client->Poll(); }))
        << console_.str();
    return client;
  }
  std::vector<std::string> LogLines() const {
    std::ifstream in(dir_ + "log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The client's oldest answer not read yet: two that arrive in one poll are both read.
  static std::string Answer(RozClient& client) {
    if (!WaitFor([&] { return !client.answers.empty(); }, [&] { client.Poll(); })) {
      return "<none>";
    }
    std::string answer = client.answers.front();
    client.answers.erase(client.answers.begin());
    return answer;
  }
  std::unique_ptr<testing::ZvbiDecoder> Decode() {
    auto decoder = std::make_unique<testing::ZvbiDecoder>();
    decoder->FeedT42(ReadT42Tail(dir_ + "air.t42"));
    return decoder;
  }
  // Waits until the decoder finds every page of the list on air.
  bool WaitOnAir(const std::vector<int>& pages) {
    return WaitFor(
        [&] {
          const auto decoder = Decode();
          for (int page : pages) {
            if (!decoder->Received(page)) return false;
          }
          return true;
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  }
  static std::string Row1(const testing::ZvbiDecoder& decoder, int page) {
    const std::vector<std::string> rows = decoder.PageText(page);
    if (rows.size() < 2) return "<missing>";
    return rows[1].substr(0, rows[1].find_last_not_of(' ') + 1);
  }

  // The message texts, so that log.txt shows the messages with their arguments. They
  // are loaded when the first log device registers: the capture below.
  struct MessageTexts {
    MessageTexts() { LogDevice::SetMessageFile(std::string(PAGORA_BINARY_DIR) + "/app/LOGMSG.DAT"); }
  } texts_;
  testing::CapturedMessages messages_;
  std::string dir_;
  std::uint16_t port_ = 0;
  std::string password_;
  ScriptedKeys keys_;
  std::ostringstream console_;
  InserterApp app_;
  std::thread program_;
  std::atomic<int> exit_code_{-1};
};

TEST_F(NetOnAirTest, PagesWrittenByTwoClientsGoOnAirAndATransactionOnlyAtItsCommit) {
  auto editor = Connect();
  ASSERT_TRUE(editor);
  // Refused before logon, accepted after.
  ASSERT_TRUE(editor->WritePage(TextPage(0x150, "Early"), 0x150));
  EXPECT_EQ(Answer(*editor), "Reply 5");
  ASSERT_TRUE(editor->Logon("Administrator", password_));
  EXPECT_EQ(Answer(*editor), "Reply 0");
  ASSERT_TRUE(editor->WritePage(TextPage(0x150, "Written over the net"), 0x150));
  EXPECT_EQ(Answer(*editor), "Reply 0");

  // A second client at the same time.
  auto other = Connect();
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Logon("User", password_));
  EXPECT_EQ(Answer(*other), "Reply 0");

  ASSERT_TRUE(editor->SendParameterless<TTXBeginTransactionCmd>());
  EXPECT_EQ(Answer(*editor), "Reply 0");
  for (std::uint32_t page : {0x151u, 0x152u, 0x153u}) {
    ASSERT_TRUE(editor->WritePage(TextPage(page, "Transaction page"), page));
    EXPECT_EQ(Answer(*editor), "Reply 0");
  }
  ASSERT_TRUE(other->WritePage(TextPage(0x160, "From the other client"), 0x160));
  EXPECT_EQ(Answer(*other), "Reply 0");
  // The other client's page comes round on air; the open transaction's pages do not.
  ASSERT_TRUE(WaitOnAir({0x150, 0x160}));
  {
    const auto decoder = Decode();
    for (int page : {0x151, 0x152, 0x153}) EXPECT_FALSE(decoder->Received(page)) << page;
  }
  ASSERT_TRUE(editor->SendParameterless<TTXCommitTransactionCmd>());
  EXPECT_EQ(Answer(*editor), "Reply 0");
  ASSERT_TRUE(WaitOnAir({0x151, 0x152, 0x153}));

  // The page comes back before its reply.
  ASSERT_TRUE(editor->ReadPage(0x150));
  EXPECT_EQ(Answer(*editor), "Page 150.0");
  EXPECT_EQ(Answer(*editor), "Reply 0");

  app_.RequestStop();
  program_.join();
  EXPECT_EQ(exit_code_, 0) << console_.str();

  const auto decoder_after = Decode();
  const testing::ZvbiDecoder& decoder = *decoder_after;
  EXPECT_EQ(Row1(decoder, 0x150), "Written over the net");
  EXPECT_EQ(Row1(decoder, 0x152), "Transaction page");
  EXPECT_EQ(Row1(decoder, 0x160), "From the other client");
  EXPECT_EQ(
      messages_.ArgumentsOf(msg::kNetServerStarted),
      (std::vector<std::vector<std::string>>{{"Editors", "127.0.0.1", std::to_string(port_)}}));
  EXPECT_EQ(messages_.Count(msg::kPageInserted), 5);
  EXPECT_EQ(messages_.Count(msg::kLinkConnected), 2);
}

// A user name is text from the peer: whatever it holds, its refusal is one line of
// log.txt, and no line of its own can be slipped in.
TEST_F(NetOnAirTest, AUserNameWithALineFeedLogsOneLine) {
  const std::string forged = "02/01-2027 12:00:00 Success (Page changes): Page 100 inserted";
  auto peer = Connect();
  ASSERT_TRUE(peer->Logon("Mallory\n" + forged + "\r\x1B[2K", "guess"));
  EXPECT_EQ(Answer(*peer), "Reply 1");
  const auto refusals = [&] {
    std::vector<std::string> found;
    for (const std::string& line : LogLines()) {
      if (line.find("Logon attempt by unknown user") != std::string::npos) found.push_back(line);
    }
    return found;
  };
  ASSERT_TRUE(WaitFor([&] { return !refusals().empty(); }, [] {}));
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(": Mallory\\n" + forged + "\\r\\x1B[2K"), std::string::npos)
      << lines[0];
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.rfind("02/01-2027", 0), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace pagora
