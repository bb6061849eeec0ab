// With "On Changes" a Reply 0 promises that the pages it acknowledges are in the
// repository: the exchanges below run the communication manager with a real client
// over loopback, and the repository's writer thread on a disk that the test holds
// back or fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "access/editorial_link_fixture.h"
#include "ttxnet/ttx_commands.h"

namespace pagora {
namespace {

using testing_roz::EditorialLink;
using testing_roz::MakePage;
using testing_roz::RozClient;

class DurableReplyTest : public EditorialLink {
 protected:
  void SetUp() override {
    EditorialLink::SetUp();
    ASSERT_TRUE(pages_.valid());
    repository_.SetDirectory(pages_.path() + "/");
    repository_.SetMethod(TTXRepository::BackupMethod::kOnChanges);
  }
  bool Stored(std::uint32_t page_number) const {
    return std::filesystem::exists(TTXRepository::FileName(pages_.path() + "/", page_number));
  }
  // Answers that came without waiting for anything more.
  std::vector<std::string> AnswersSoFar(RozClient& client, std::size_t from) {
    PumpIdle();
    return {client.answers.begin() + static_cast<std::ptrdiff_t>(from), client.answers.end()};
  }
};

// Each command that changes pages: on air at once, the Reply 0 only once the files are
// durable. The replies of the transaction's elements do not wait (nothing is committed
// yet); a read by another link is not held up by the disk.
TEST_F(DurableReplyTest, TheReplyWaitsUntilThePagesAreStored) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> pages;  // changed by the command
    bool remove;
    bool transaction;
  };
  const Case cases[] = {
      {"write", {0x100}, false, false},
      {"delete", {0x100}, true, false},
      {"transaction of three writes", {0x200, 0x201, 0x202}, false, true},
  };
  auto client = Connect();
  auto reader = Connect();
  LogOn(*client);
  LogOn(*reader);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_.Hold();
    const std::size_t first = client->answers.size();
    if (c.transaction) {
      ASSERT_TRUE(client->SendParameterless<TTXBeginTransactionCmd>());
      for (const std::uint32_t page : c.pages) ASSERT_TRUE(client->WritePage(MakePage(page, "t"), page));
      EXPECT_EQ(Answers(*client, 1 + c.pages.size()),
                std::vector<std::string>(1 + c.pages.size(), "Reply 0"));
      ASSERT_TRUE(client->SendParameterless<TTXCommitTransactionCmd>());
    } else if (c.remove) {
      ASSERT_TRUE(client->DeletePageSet(c.pages[0]));
    } else {
      ASSERT_TRUE(client->WritePage(MakePage(c.pages[0], "single"), c.pages[0]));
    }
    const std::size_t committed = c.transaction ? first + 1 + c.pages.size() : first;
    ASSERT_TRUE(PumpUntil([&] { return store_.Holding(); }));
    for (const std::uint32_t page : c.pages) EXPECT_EQ(OnAir(page), !c.remove);
    ASSERT_TRUE(reader->ReadPage(0x7FE));
    EXPECT_EQ(Answer(*reader), "Reply 10");  // another link goes on
    EXPECT_TRUE(AnswersSoFar(*client, committed).empty());
    for (const std::uint32_t page : c.pages) EXPECT_EQ(Stored(page), c.remove);  // as before

    store_.Release();
    EXPECT_EQ(Answer(*client), "Reply 0");
    for (const std::uint32_t page : c.pages) EXPECT_EQ(Stored(page), !c.remove);
  }
}

// A page whose file cannot be stored stays on air; the client learns it with 99, and
// the page is stored once space is back.
TEST_F(DurableReplyTest, APageThatCannotBeStoredIsAnswered99AndStoredLater) {
  auto client = Connect();
  LogOn(*client);
  store_.SetFull(true);
  ASSERT_TRUE(client->WritePage(MakePage(0x300, "on air"), 0x300));
  EXPECT_EQ(Answer(*client), "Reply 99");
  EXPECT_TRUE(OnAir(0x300));
  EXPECT_EQ(messages_.Count(msg::kPagesNotStored), 1);
  EXPECT_EQ(messages_.Count(msg::kRepositoryWriteFailed), 1);
  EXPECT_EQ(repository_.PendingPages(), std::vector<std::uint16_t>{0x300});

  store_.SetFull(false);
  time_.clock.Advance(TTXRepository::kFirstRetryPauseMs);
  EXPECT_TRUE(PumpUntil([&] { return repository_.PendingPages().empty(); }));
  EXPECT_TRUE(Stored(0x300));
  EXPECT_EQ(messages_.Count(msg::kRepositoryWrittenAgain), 1);
  // The link goes on as before.
  ASSERT_TRUE(client->WritePage(MakePage(0x301, "next"), 0x301));
  EXPECT_EQ(Answer(*client), "Reply 0");
}

// Commands sent ahead of a held reply wait behind it: the answers come in the order of
// the commands, whatever each of them waits for.
TEST_F(DurableReplyTest, AnswersKeepTheOrderOfTheCommands) {
  auto client = Connect();
  LogOn(*client);
  store_.Hold();
  ASSERT_TRUE(client->WritePage(MakePage(0x400, "first"), 0x400));
  ASSERT_TRUE(client->ReadPage(0x400));
  ASSERT_TRUE(client->WritePage(MakePage(0x401, "second"), 0x401));
  ASSERT_TRUE(client->Generic("GET Repository.Backup Method"));
  ASSERT_TRUE(client->ReadPage(0x7FE));
  ASSERT_TRUE(PumpUntil([&] { return store_.Holding(); }));
  // Everything after the write has arrived and waits.
  ASSERT_TRUE(PumpUntil([&] { return comm_.ConnectionAt(0).WaitingCommands() == 4; }));
  EXPECT_TRUE(AnswersSoFar(*client, 1).empty());
  EXPECT_FALSE(OnAir(0x401));  // not carried out before the answers ahead of it

  store_.Release();
  const std::vector<std::string> answers = Answers(*client, 6);
  ASSERT_EQ(answers.size(), 6u) << ::testing::PrintToString(answers);
  EXPECT_EQ(answers[0], "Reply 0");
  EXPECT_EQ(answers[1], "Page 400.0");
  EXPECT_EQ(answers[2], "Reply 0");
  EXPECT_EQ(answers[3], "Reply 0");  // the second write, once stored
  EXPECT_EQ(answers[4].rfind("Generic ", 0), 0u) << answers[4];
  EXPECT_EQ(answers[5], "Reply 10");
  EXPECT_TRUE(Stored(0x401));
  EXPECT_EQ(comm_.ConnectionAt(0).WaitingCommands(), 0u);
}

// A client that sends far ahead of a held reply holds at most kMaxWaitingCommands of its
// commands in the connection: the rest are dropped with a warning, the kept ones are
// answered in order.
TEST_F(DurableReplyTest, CommandsSentFarAheadAreBounded) {
  auto client = Connect();
  LogOn(*client);
  store_.Hold();
  ASSERT_TRUE(client->WritePage(MakePage(0x500, "held"), 0x500));
  ASSERT_TRUE(PumpUntil([&] { return store_.Holding(); }));
  const std::size_t ahead = Connection::kMaxWaitingCommands + 6;
  for (std::size_t i = 0; i < ahead; ++i) {
    // The client's own queue is short: it sends as its frames leave.
    ASSERT_TRUE(PumpUntil([&] { return client->ReadPage(0x7FE); }));
  }
  ASSERT_TRUE(PumpUntil([&] { return messages_.Count(msg::kLinkWarning) == 6; }));
  EXPECT_EQ(comm_.ConnectionAt(0).WaitingCommands(), Connection::kMaxWaitingCommands);
  store_.Release();
  const std::vector<std::string> answers =
      Answers(*client, 1 + Connection::kMaxWaitingCommands);
  ASSERT_EQ(answers.size(), 1 + Connection::kMaxWaitingCommands);
  EXPECT_EQ(answers[0], "Reply 0");
  EXPECT_EQ(std::count(answers.begin() + 1, answers.end(), "Reply 10"),
            static_cast<std::ptrdiff_t>(Connection::kMaxWaitingCommands));
  PumpIdle();
  EXPECT_EQ(client->answers.size(), 2 + Connection::kMaxWaitingCommands);  // with the logon
}

}  // namespace
}  // namespace pagora
