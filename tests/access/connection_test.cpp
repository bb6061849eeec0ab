// A connection driven by an in-memory protocol server: what it sends back when, the
// reply that waits for CanSend, the element limit, the result-code mapping and the
// link events.
#include "access/connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/access_secrets.h"
#include "access/user_database.h"
#include "base/captured_messages.h"
#include "teletext/interrupt_queue.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {
namespace {

using Args = std::vector<std::vector<std::string>>;

TTXTransmitPage MakePage(std::uint32_t page_number, const std::string& text) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetText(1, 0, text);
  return page;
}

// Records what the connection sends, as lines; CanSend as the test sets it.
class MemoryServer final : public TTXCommServer {
 public:
  explicit MemoryServer(std::vector<std::string>& sent) : sent_(sent) {}
  int SendPageSet(const MultiTTXTransmitPage& set) override {
    Sent();
    sent_.push_back("PageSet " + std::to_string(set.Count()));
    return 0;
  }
  int SendPage(const TTXTransmitPage& page) override {
    Sent();
    sent_.push_back("Page " + std::to_string(page.Subcode()));
    return 0;
  }
  int SendResult(std::int32_t code) override {
    Sent();
    sent_.push_back("Reply " + std::to_string(code));
    return 0;
  }
  int SendText(std::string_view text) override {
    Sent();
    sent_.push_back("Text " + std::string(text));
    return 0;
  }
  bool CanSend() const override { return can_send; }
  void Poll() override { ++polls; }

  bool can_send = true;
  bool busy_after_send = false;  // like a socket that takes one object at a time
  int polls = 0;

 private:
  void Sent() {
    if (busy_after_send) can_send = false;
  }
  std::vector<std::string>& sent_;
};

class ConnectionTest : public ::testing::Test {
 protected:
  static std::unique_ptr<UserDatabase> MakeUsers() {
    AccessSecrets secrets;
    secrets.initial_password = "secret";
    return std::make_unique<UserDatabase>(secrets);
  }
  ConnectionTest() {
    auto server = std::make_unique<MemoryServer>(sent_);
    server_ = server.get();
    connection_.Attach(std::move(server), "Net-10.0.0.5/1234");
  }
  void LogOn() {
    connection_.Logon("Administrator", "secret");
    ASSERT_EQ(sent_.back(), "Reply 0");
  }

  testing::CapturedMessages messages_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  std::unique_ptr<UserDatabase> users_ = MakeUsers();
  std::vector<std::string> sent_;
  Connection connection_{carrousel_, queue_, users_.get(), nullptr};
  MemoryServer* server_ = nullptr;
};

TEST(ConnectionResultTest, FailureMessagesMapToResultCodes) {
  const std::vector<std::pair<int, std::int32_t>> table = {
      {0, 0}, {1, 6}, {2, 7},  {3, 10},  {4, 10},    {5, 15},    {6, 12}, {7, 1},
      {8, 5}, {9, 1}, {10, 1}, {11, 99}, {1000, 99}, {1001, 99}, {-1, 99}};
  for (const auto& [message_id, code] : table) {
    EXPECT_EQ(Connection::ResultCodeFor(message_id), code) << message_id;
  }
}

TEST_F(ConnectionTest, AReplyWaitsUntilTheServerCanSend) {
  server_->can_send = false;
  connection_.Logon("Administrator", "secret");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(connection_.GetState(), Connection::State::kReplyPending);
  connection_.Poll();
  EXPECT_TRUE(sent_.empty());
  server_->can_send = true;
  connection_.Poll();
  EXPECT_EQ(sent_, (std::vector<std::string>{"Reply 0"}));
  EXPECT_EQ(connection_.GetState(), Connection::State::kIdle);
  EXPECT_EQ(server_->polls, 2);  // the server's own slice comes after every poll
}

TEST_F(ConnectionTest, ReadResultsGoOneAtATimeWhileTheServerIsBusy) {
  LogOn();
  MultiTTXTransmitPage set;
  for (int s = 1; s <= 2; ++s) {
    TTXTransmitPage page = MakePage(0x100, "p");
    page.SetSubcode(static_cast<std::uint16_t>(s));
    set.AppendWithAttributes(page);
  }
  connection_.WritePageSet(set, 0x100, 1);
  connection_.BeginTransaction();
  connection_.ReadPage(0x100, 0);
  connection_.ReadPage(0x100, 1);
  sent_.clear();
  server_->can_send = false;
  server_->busy_after_send = true;
  connection_.CommitTransaction();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(connection_.GetState(), Connection::State::kDelivering);
  for (int i = 0; i < 3; ++i) {
    server_->can_send = true;
    connection_.Poll();  // one object, then the server is busy again
    sent_.push_back("|");
    connection_.Poll();
  }
  EXPECT_EQ(sent_, (std::vector<std::string>{"Page 1", "|", "Page 2", "|", "Reply 0", "|"}));
}

TEST_F(ConnectionTest, TheElementBeyondTheLimitDiscardsTheTransaction) {
  LogOn();
  connection_.BeginTransaction();
  for (std::size_t i = 0; i < Transaction::kMaxElements; ++i) connection_.ReadPageSet(0x100);
  EXPECT_EQ(connection_.PendingTransaction().Count(), Transaction::kMaxElements);
  EXPECT_EQ(sent_.back(), "Reply 0");
  connection_.ReadPageSet(0x100);
  EXPECT_EQ(sent_.back(), "Reply 14");
  EXPECT_EQ(connection_.PendingTransaction().Count(), 0u);
  EXPECT_TRUE(connection_.SingleCommandMode());
}

TEST_F(ConnectionTest, AFailedElementDiscardsTheWholeTransaction) {
  LogOn();
  connection_.BeginTransaction();
  connection_.WritePage(MakePage(0x100, "a"), 0x100, 0, 1);
  connection_.WritePage(MakePage(0x1FF, "b"), 0x1FF, 0, 1);
  EXPECT_EQ(sent_.back(), "Reply 6");
  EXPECT_EQ(connection_.PendingTransaction().Count(), 0u);
  connection_.CommitTransaction();
  EXPECT_EQ(sent_.back(), "Reply 11");
  EXPECT_FALSE(carrousel_.PageExists(0x100));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kIllegalPageNumber),
            (Args{{"Net-10.0.0.5/1234", "Administrator"}}));
}

TEST_F(ConnectionTest, ABusyCarouselIsAnInternalError) {
  LogOn();
  ASSERT_TRUE(carrousel_.Lock());  // another writer holds it
  connection_.WritePage(MakePage(0x100, "a"), 0x100, 0, 1);
  carrousel_.Abort();
  EXPECT_EQ(sent_.back(), "Reply 99");
  EXPECT_EQ(messages_.Count(msg::kCarrouselInUse), 1);
  connection_.WritePage(MakePage(0x100, "a"), 0x100, 0, 1);
  EXPECT_TRUE(carrousel_.PageExists(0x100));
  connection_.Poll();  // a committed command's reply goes at the next poll
  EXPECT_EQ(sent_.back(), "Reply 0");
}

TEST_F(ConnectionTest, CommandsThatDoNothingAnswerAsAgreed) {
  connection_.DeletePageRange(0x100, 0x1FF);
  connection_.IncludePageSet(0x100);
  connection_.ExcludePageSet(0x100);
  EXPECT_EQ(sent_, (std::vector<std::string>{"Reply 12", "Reply 0", "Reply 12"}));
}

TEST_F(ConnectionTest, UserNameTextAcrossLogonFailedLogonAndLogoff) {
  EXPECT_EQ(connection_.UserName(), "");
  LogOn();
  EXPECT_EQ(connection_.UserName(), "Administrator");
  connection_.Logon("Administrator", "wrong");
  EXPECT_EQ(sent_.back(), "Reply 1");
  EXPECT_EQ(connection_.User(), nullptr);
  EXPECT_EQ(connection_.UserName(), "Administrator");  // the text stays
  connection_.WritePage(MakePage(0x100, "a"), 0x100, 0, 1);
  EXPECT_EQ(sent_.back(), "Reply 5");
  connection_.Logoff();
  EXPECT_EQ(sent_.back(), "Reply 0");
  EXPECT_EQ(connection_.UserName(), "?");
}

TEST_F(ConnectionTest, LinkEventsFollowTheLogFlags) {
  connection_.SetLogFlags(LogFlags(LogFlags::kCommands | LogFlags::kWarnings));
  connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogCommand, "Logoff\r\n received");
  connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogReply, "not logged");
  connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogWarning, "careful");
  connection_.ReportWarning(3018);
  connection_.LinkTerminated(3018);
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLinkCommand),
            (Args{{"Net-10.0.0.5/1234", "Logoff received"}}));
  EXPECT_EQ(messages_.Count(msg::kLinkReply), 0);
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLinkWarning), (Args{{"Net-10.0.0.5/1234", "careful"}}));
  EXPECT_EQ(messages_.ArgumentsOf(msg::kLinkError),
            (Args{{"Net-10.0.0.5/1234", "Net: Net reset or remote client hard close"},
                  {"Net-10.0.0.5/1234", "Net: Net reset or remote client hard close"}}));
  EXPECT_FALSE(connection_.Enabled());
  EXPECT_EQ(connection_.UserName(), "?");

  connection_.SetLogFlags(LogFlags(0));
  connection_.ReportWarning(3018);  // a warning needs its flag, an error does not
  connection_.ReportError(3018);
  EXPECT_EQ(messages_.Count(msg::kLinkError), 3);
}

TEST_F(ConnectionTest, AWaitingWriteIsAnsweredOnceTheInterruptQueueHasRoom) {
  InterruptQueue small{2};
  Connection connection(carrousel_, small, users_.get(), nullptr);
  std::vector<std::string> sent;
  connection.Attach(std::make_unique<MemoryServer>(sent), "Net-x");
  connection.Logon("Administrator", "secret");
  ASSERT_TRUE(small.Reserve(2));  // another writer holds every place
  connection.WritePage(MakePage(0x100, "urgent"), 0x100, 0, 1 | 2);
  EXPECT_EQ(connection.GetState(), Connection::State::kWaiting);
  EXPECT_EQ(sent.back(), "Reply 0");  // still the logon's
  connection.Poll();
  EXPECT_EQ(sent.size(), 1u);
  small.ReleaseReservation(2);
  connection.Poll();  // ready and committed
  EXPECT_TRUE(carrousel_.PageExists(0x100));
  connection.Poll();  // the reply
  EXPECT_EQ(sent, (std::vector<std::string>{"Reply 0", "Reply 0"}));
  EXPECT_TRUE(carrousel_.PageExists(0x100));
}

}  // namespace
}  // namespace pagora
