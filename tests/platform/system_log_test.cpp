// SystemLog: the journal's native protocol on a test socket, the syslog fallback and
// the installation of the message catalogue.
#include "platform/system_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/journal_test_socket.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemLogEncoding, FieldsInOrderAndBinaryFormForLineFeeds) {
  const SystemLogField fields[] = {{"PAGORA_ARG1", "one"}, {"PAGORA_ARG2", "two\nlines"}};
  SystemLogEntry entry;
  entry.priority = SystemLogPriority::kWarning;
  entry.message = "text";
  entry.message_id = "5e0b7c2a91d44f3c8a6d13f700000001";
  entry.fields = fields;
  EXPECT_EQ(SystemLog::EncodeJournalEntry("pagorad", entry),
            "MESSAGE=text\n"
            "MESSAGE_ID=5e0b7c2a91d44f3c8a6d13f700000001\n"
            "PRIORITY=4\n"
            "SYSLOG_IDENTIFIER=pagorad\n"
            "PAGORA_ARG1=one\n"
            "PAGORA_ARG2\n\x09\0\0\0\0\0\0\0two\nlines\n"s);

  // A line feed in the message itself; no MESSAGE_ID when none is given.
  SystemLogEntry plain;
  plain.priority = SystemLogPriority::kError;
  plain.message = "a\nb";
  EXPECT_EQ(SystemLog::EncodeJournalEntry("", plain),
            "MESSAGE\n\x03\0\0\0\0\0\0\0a\nb\nPRIORITY=3\n"s);
}

TEST(SystemLog, WritesOneDatagramPerEntryToTheJournalSocket) {
  JournalTestSocket journal;
  ASSERT_TRUE(journal.ok());
  SystemLog log("pagorad");
  ASSERT_EQ(log.backend(), SystemLog::Backend::kJournal);
  EXPECT_EQ(log.journal_socket(), journal.path());

  const std::string big(100000, 'x');  // larger than any pipe-sized buffer
  const SystemLogField fields[] = {{"PAGORA_EVENT", "2001"}, {"PAGORA_ARG1", big}};
  SystemLogEntry entry;
  entry.priority = SystemLogPriority::kNotice;
  entry.message = "On air";
  entry.message_id = "5e0b7c2a91d44f3c8a6d13f7000007d1";
  entry.fields = fields;
  ASSERT_TRUE(log.Write(entry));
  entry.message = "second";
  ASSERT_TRUE(log.Write(entry));

  const auto first = journal.Receive();
  ASSERT_TRUE(first.has_value());
  const auto decoded = JournalTestSocket::Decode(*first);
  ASSERT_TRUE(decoded.has_value());
  auto f = JournalTestSocket::ToMap(*decoded);
  EXPECT_EQ(f["MESSAGE"], "On air");
  EXPECT_EQ(f["PRIORITY"], "5");
  EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "pagorad");
  EXPECT_EQ(f["PAGORA_ARG1"], big);
  const auto second = journal.Receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(JournalTestSocket::ToMap(*JournalTestSocket::Decode(*second))["MESSAGE"], "second");
}

TEST(SystemLog, FallsBackToSyslogWithoutAJournalSocket) {
  char dir_template[] = "/tmp/pagora_nojournal_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const fs::path dir = dir_template;
  std::ofstream(dir / "plain-file") << "not a socket";
  for (const fs::path& path : {dir / "missing", dir / "plain-file"}) {
    ScopedEnv env(SystemLog::kJournalSocketVariable, path.string());
    SystemLog log("pagorad-test");
    EXPECT_EQ(log.backend(), SystemLog::Backend::kSyslog) << path;
    SystemLogEntry entry;
    entry.message = "pagora system log test: syslog fallback";
    EXPECT_TRUE(log.Write(entry));
  }
  fs::remove_all(dir);
}

TEST(SystemLog, AJournalThatWentAwayGetsTheEntryThroughSyslog) {
  JournalTestSocket journal;
  ASSERT_TRUE(journal.ok());
  SystemLog log("pagorad-test");
  ASSERT_EQ(log.backend(), SystemLog::Backend::kJournal);
  journal.Unlink();
  SystemLogEntry entry;
  entry.message = "pagora system log test: journal gone";
  EXPECT_TRUE(log.Write(entry));
  EXPECT_FALSE(journal.Receive(0).has_value());
}

class CatalogueInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/pagora_catalog_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    root_ = dir_template;
    fs::create_directories(root_ / "catalog");
    source_ = root_ / "pagomsg.catalog";
    std::ofstream(source_, std::ios::binary) << "-- 5e0b7c2a91d44f3c8a6d13f7000007d1\n"
                                                "Subject: On air\n\nOn air\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  fs::path source_;
};

TEST_F(CatalogueInstallTest, CopiesTheCatalogueReadableForAll) {
  const fs::path target = root_ / "catalog" / "pagomsg.catalog";
  ASSERT_TRUE(InstallJournalCatalogue(source_.string(), (root_ / "catalog").string()));
  EXPECT_EQ(ReadFile(target), ReadFile(source_));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Again, unchanged and then changed: the copy follows the source.
  EXPECT_TRUE(InstallJournalCatalogue(source_.string(), (root_ / "catalog").string()));
  std::ofstream(source_, std::ios::binary | std::ios::app) << "more\n";
  EXPECT_TRUE(InstallJournalCatalogue(source_.string(), (root_ / "catalog").string()));
  EXPECT_EQ(ReadFile(target), ReadFile(source_));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "catalog"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";
}

TEST_F(CatalogueInstallTest, DirectoryFromTheEnvironmentAndSuffixAdded) {
  const fs::path source = root_ / "pagomsg.txt";
  fs::copy_file(source_, source);
  ScopedEnv env(kJournalCatalogueDirectoryVariable, (root_ / "catalog").string());
  ASSERT_TRUE(InstallJournalCatalogue(source.string()));
  EXPECT_TRUE(fs::exists(root_ / "catalog" / "pagomsg.txt.catalog"));
}

TEST_F(CatalogueInstallTest, ReportsFalseWhenItCannot) {
  EXPECT_FALSE(
      InstallJournalCatalogue((root_ / "missing.catalog").string(), (root_ / "catalog").string()));
  EXPECT_FALSE(InstallJournalCatalogue(source_.string(), (root_ / "no-such-dir").string()));
  if (::geteuid() != 0) {
    fs::permissions(root_ / "catalog", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(InstallJournalCatalogue(source_.string(), (root_ / "catalog").string()));
    fs::permissions(root_ / "catalog", fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace pagora
