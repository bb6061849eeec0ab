// SystemLogDevice: what one message puts into the journal, read from a test socket.
#include "base/system_log_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/log_message.h"
#include "platform/clock.h"
#include "platform/journal_test_socket.h"

namespace pagora {
namespace {

class SystemLogDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(journal_.ok());
    LogDevice::SetMessageFile("no-such-dir/LOGMSG.DAT");
  }

  // The fields of the next entry the journal received.
  std::map<std::string, std::string> NextEntry() {
    const auto datagram = journal_.Receive();
    if (!datagram) return {};
    const auto fields = JournalTestSocket::Decode(*datagram);
    EXPECT_TRUE(fields.has_value()) << "not in the native protocol";
    return fields ? JournalTestSocket::ToMap(*fields) : std::map<std::string, std::string>{};
  }

  JournalTestSocket journal_;
};

TEST_F(SystemLogDeviceTest, OneEntryWithTextIdPriorityCategoryAndArguments) {
  SystemLogDevice device;
  ASSERT_TRUE(device.Valid());
  ASSERT_EQ(device.system_log()->backend(), SystemLog::Backend::kJournal);
  LogDevice::Register(&device);
  {
    LogMessage m(msg::kIllegalPageNumber, EventType::kError, msg::kCategoryPageUpdates);
    m.AddArgument("P1").AddArgument("1A0");
  }
  const auto f = NextEntry();
  EXPECT_EQ(f.at("MESSAGE"), "P1 (1A0): Illegal page number");
  EXPECT_EQ(f.at("MESSAGE_ID"), "5e0b7c2a91d44f3c8a6d13f700000001");
  EXPECT_EQ(f.at("PRIORITY"), "3");
  EXPECT_EQ(f.at("SYSLOG_IDENTIFIER"), "pagorad");
  EXPECT_EQ(f.at("PAGORA_EVENT"), "1");
  EXPECT_EQ(f.at("PAGORA_CATEGORY"), "503");
  EXPECT_EQ(f.at("PAGORA_ARG1"), "P1");
  EXPECT_EQ(f.at("PAGORA_ARG2"), "1A0");
  EXPECT_EQ(f.count("PAGORA_ARG3"), 0u);
}

TEST_F(SystemLogDeviceTest, PriorityFollowsTheEventType) {
  SystemLogDevice device;
  LogDevice::Register(&device);
  struct Case {
    std::uint32_t id;
    EventType type;
    const char* priority;
    const char* message;
  };
  const Case cases[] = {
      {msg::kOnAir, EventType::kSuccess, "5", "On air"},
      {msg::kStarted, EventType::kFromId, "5", "%1 started successfully"},  // no arguments
      {msg::kInternalVideo, EventType::kInformation, "6",
       "Automatically switched to internal video generator"},
      {msg::kUnauthorisedTiming, EventType::kWarning, "4",
       "Unauthorised changing of page timing for page %1 attempt by %2. Changes are skipped"},
      {msg::kSyncLost, EventType::kError, "3", "Video synchronisation lost"},
      {0x80000000u | 4711, EventType::kFromId, "4", "4711"},  // not in the catalogue
  };
  for (const Case& c : cases) {
    { LogMessage m(c.id, c.type); }
    const auto f = NextEntry();
    ASSERT_FALSE(f.empty()) << c.id;
    EXPECT_EQ(f.at("PRIORITY"), c.priority) << c.id;
    EXPECT_EQ(f.at("MESSAGE"), c.message) << c.id;
  }
}

// A syslog reader takes a line end for the end of an entry: an argument's line feed
// arrives escaped, within the one entry.
TEST_F(SystemLogDeviceTest, ArgumentWithLineFeedsArrivesWholeAndEscaped) {
  SystemLogDevice device;
  LogDevice::Register(&device);
  { LogMessage(msg::kLinkError, EventType::kError, 502).AddArgument("LINK1").AddArgument("a\nb"); }
  const auto f = NextEntry();
  EXPECT_EQ(f.at("MESSAGE"), "LINK1: a\\nb");
  EXPECT_EQ(f.at("PAGORA_ARG2"), "a\\nb");
  EXPECT_EQ(f.at("PAGORA_CATEGORY"), "502");
}

TEST_F(SystemLogDeviceTest, UnregisteredOrRemoteDeviceWritesNothing) {
  {
    SystemLogDevice device;
    LogDevice::Register(&device);
  }  // the destructor unregisters
  { LogMessage m(msg::kOnAir, EventType::kSuccess); }
  EXPECT_FALSE(journal_.Receive(0).has_value());

  SystemLogDevice remote("pagorad", "otherhost");
  EXPECT_FALSE(remote.Valid());
}

TEST_F(SystemLogDeviceTest, RegisterMessageFileFindsTheInstalledCatalogueAndWritesNothing) {
  const std::string catalogue =
      std::string(PAGORA_BINARY_DIR) + "/app/" + std::string(kMessageCatalogueFileName);
  const std::filesystem::path dir = journal_.dir() + "/catalog";
  std::filesystem::create_directories(dir);
  ::setenv(kJournalCatalogueDirectoryVariable, dir.c_str(), 1);
  SystemLogDevice device;
  // Not installed: refused, and nothing written where the journal reads.
  EXPECT_FALSE(device.RegisterMessageFile(catalogue));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  // An older copy does not count.
  std::ofstream(dir / "pagomsg.catalog") << "-- 00000000000000000000000000000000\nSubject: old\n";
  EXPECT_FALSE(device.RegisterMessageFile(catalogue));
  // The package's copy does.
  std::filesystem::copy_file(catalogue, dir / "pagomsg.catalog",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(device.RegisterMessageFile(catalogue));
  EXPECT_FALSE(device.RegisterMessageFile(journal_.dir() + "/pagomsg.dll"));
  ::unsetenv(kJournalCatalogueDirectoryVariable);
}

// A burst of page changes: the first ones of each second go to the journal one by one,
// the rest as one counted entry once the second is over; other messages always pass.
TEST_F(SystemLogDeviceTest, PageChangesBeyondTheLimitASecondAreCounted) {
  struct Case {
    const char* name;
    std::uint32_t limit;
    int changes;         // page changes at one moment
    int one_by_one;      // entries of message 2010 expected
    const char* counted;  // %1 of the summary; nullptr: no summary
  };
  const Case cases[] = {
      {"below the limit", 5, 4, 4, nullptr},
      {"at the limit", 5, 5, 5, nullptr},
      {"beyond the limit", 3, 40, 3, "37"},
      // The test socket queues a few datagrams only (the writer would block beyond).
      {"no limit", 0, 8, 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(0, 1000);
    ScopedClock scoped(clock);
    SystemLogDevice device;
    device.SetPageChangeLimit(c.limit);
    LogDevice::Register(&device);
    for (int i = 0; i < c.changes; ++i) {
      LogMessage(msg::kPageInserted).AddArgument("Editor").AddArgument("100");
    }
    LogMessage(msg::kConfigCommandExecuted).AddArgument("SET x=1").AddArgument("Editor");
    int inserted = 0;
    int other = 0;
    // Everything the burst sent (the writes are synchronous: all are there now).
    for (auto datagram = journal_.Receive(); datagram; datagram = journal_.Receive(0)) {
      const auto fields = JournalTestSocket::Decode(*datagram);
      ASSERT_TRUE(fields.has_value());
      const auto f = JournalTestSocket::ToMap(*fields);
      inserted += f.at("PAGORA_EVENT") == "2010" ? 1 : 0;
      other += f.at("PAGORA_EVENT") == "2013" ? 1 : 0;
      EXPECT_NE(f.at("PAGORA_EVENT"), "4140") << "counted before the second was over";
    }
    EXPECT_EQ(inserted, c.one_by_one);
    EXPECT_EQ(other, 1);

    // Not yet over: nothing; over: the count, once.
    clock.Advance(999);
    device.FlushSummary();
    EXPECT_FALSE(journal_.Receive(0).has_value());
    clock.Advance(1);
    device.FlushSummary();
    if (c.counted != nullptr) {
      const auto f = NextEntry();
      EXPECT_EQ(f.at("PAGORA_EVENT"), "4140");
      EXPECT_EQ(f.at("PAGORA_CATEGORY"), "501");
      EXPECT_EQ(f.at("PAGORA_ARG1"), c.counted);
      EXPECT_EQ(f.at("MESSAGE"), std::string(c.counted) + " more page changes in one second, beyond the " +
                                     std::to_string(c.limit) +
                                     " a second that the system log receives one by one");
    }
    device.FlushSummary();
    EXPECT_FALSE(journal_.Receive(0).has_value());

    // The next second starts afresh.
    LogMessage(msg::kPageChanged).AddArgument("Editor").AddArgument("100");
    EXPECT_EQ(NextEntry().at("PAGORA_EVENT"), "2011");
    LogDevice::Unregister(&device);
  }
}

// At the end the count of the current second is sent without waiting for its end.
TEST_F(SystemLogDeviceTest, TheCountOfTheLastSecondIsSentAtTheEnd) {
  ManualClock clock(0, 1000);
  ScopedClock scoped(clock);
  SystemLogDevice device;
  device.SetPageChangeLimit(1);
  LogDevice::Register(&device);
  for (int i = 0; i < 3; ++i) LogMessage(msg::kPageRemoved).AddArgument("E").AddArgument("1A0");
  EXPECT_EQ(NextEntry().at("PAGORA_EVENT"), "2012");
  device.FlushSummary();
  EXPECT_FALSE(journal_.Receive(0).has_value());
  device.FlushSummary(/*ending=*/true);
  const auto f = NextEntry();
  EXPECT_EQ(f.at("PAGORA_EVENT"), "4140");
  EXPECT_EQ(f.at("PAGORA_ARG1"), "2");
  LogDevice::Unregister(&device);
}

}  // namespace
}  // namespace pagora
