#include "access/access_secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "access/user_database.h"
#include "app/ini_file.h"
#include "messages/message_ids.h"
#include "platform/scratch_directory.h"

namespace pagora {
namespace {

std::uint32_t ModeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0xFFFFFFFF;
  return static_cast<std::uint32_t>(info.st_mode & 07777U);
}

// Sets the process umask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class AccessSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.valid()); }
  std::string Path() const { return AccessSecretsFile::PathIn(dir_.path()); }

  ScratchDirectory dir_;
};

TEST_F(AccessSecretsTest, PathIsBesideTheConfigurationFile) {
  EXPECT_EQ(AccessSecretsFile::PathIn("/opt/pagora/"), "/opt/pagora/pagorad-secrets.ini");
  EXPECT_EQ(AccessSecretsFile::PathIn("/opt/pagora"), "/opt/pagora/pagorad-secrets.ini");
}

TEST_F(AccessSecretsTest, FirstStartCreatesAnOwnerOnlyFileWithRandomValues) {
  const ScopedUmask open_umask(0);  // even with nothing masked the file is 0600
  const SecretsFileResult created = AccessSecretsFile::LoadOrCreate(Path());
  ASSERT_EQ(created.status, SecretsStatus::kCreated);
  EXPECT_EQ(ModeOf(Path()), 0600U);
  EXPECT_FALSE(created.AccessibleByOthers());
  EXPECT_EQ(created.secrets.initial_password.size(), AccessSecretsFile::kGeneratedPasswordLength);

  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(Path(), error));
  std::string key;
  std::string password;
  ASSERT_TRUE(ini.Get("Access", "PasswordKey", key));
  ASSERT_TRUE(ini.Get("Access", "InitialPassword", password));
  EXPECT_EQ(key.size(), 8U);
  EXPECT_EQ(password, created.secrets.initial_password);
  EXPECT_EQ(std::string(created.secrets.password_key.begin(), created.secrets.password_key.end()),
            key);

  // The console says where the file is, never what is in it.
  const std::string notice = AccessSecretsFile::Notice(created);
  EXPECT_NE(notice.find(Path()), std::string::npos);
  EXPECT_EQ(notice.find(password), std::string::npos);
  EXPECT_EQ(notice.find(key), std::string::npos);
  EXPECT_EQ(notice.find("Warning"), std::string::npos);

  // The next start reads the same values back and changes nothing.
  const std::string text = dir_.ReadFile(AccessSecretsFile::kFileName.data());
  const SecretsFileResult loaded = AccessSecretsFile::LoadOrCreate(Path());
  ASSERT_EQ(loaded.status, SecretsStatus::kLoaded);
  EXPECT_EQ(loaded.secrets.password_key, created.secrets.password_key);
  EXPECT_EQ(loaded.secrets.initial_password, created.secrets.initial_password);
  EXPECT_EQ(dir_.ReadFile(AccessSecretsFile::kFileName.data()), text);
  EXPECT_EQ(AccessSecretsFile::Notice(loaded), "");

  // The default users log on with the generated password.
  const UserDatabase users(loaded.secrets);
  EXPECT_EQ(users.CheckLogon("Administrator", password).code, msg::kNoError);
}

TEST_F(AccessSecretsTest, EachDeploymentGetsItsOwnValues) {
  ScratchDirectory other;
  ASSERT_TRUE(other.valid());
  const SecretsFileResult a = AccessSecretsFile::LoadOrCreate(Path());
  const SecretsFileResult b =
      AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(other.path()));
  ASSERT_EQ(a.status, SecretsStatus::kCreated);
  ASSERT_EQ(b.status, SecretsStatus::kCreated);
  EXPECT_NE(a.secrets.password_key, b.secrets.password_key);
  EXPECT_NE(a.secrets.initial_password, b.secrets.initial_password);
}

TEST_F(AccessSecretsTest, FileOthersCanReadIsWarnedAbout) {
  dir_.WriteFile("pagorad-secrets.ini", "[Access]\nPasswordKey=abcdefgh\nInitialPassword=pw\n");
  ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
  const SecretsFileResult loaded = AccessSecretsFile::LoadOrCreate(Path());
  ASSERT_EQ(loaded.status, SecretsStatus::kLoaded);
  EXPECT_TRUE(loaded.AccessibleByOthers());
  EXPECT_EQ(loaded.secrets.initial_password, "pw");
  const std::string notice = AccessSecretsFile::Notice(loaded);
  EXPECT_NE(notice.find("Warning: " + Path()), std::string::npos);
  EXPECT_NE(notice.find("0644"), std::string::npos);
  EXPECT_NE(notice.find("chmod 600"), std::string::npos);
  EXPECT_EQ(notice.find("abcdefgh"), std::string::npos);
  EXPECT_EQ(ModeOf(Path()), 0644U);  // reported, not changed

  ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
  EXPECT_FALSE(AccessSecretsFile::LoadOrCreate(Path()).AccessibleByOthers());
}

TEST_F(AccessSecretsTest, RefusesFilesWithoutUsableValues) {
  struct Case {
    const char* content;
    SecretsStatus status;
  };
  const Case cases[] = {
      {"[Access]\nPasswordKey=abcdefgh\nInitialPassword=x\n", SecretsStatus::kLoaded},
      {"[Access]\nPasswordKey=abcdefg\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access]\nPasswordKey=abcdefghi\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access]\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access]\nPasswordKey=abcdefgh\n", SecretsStatus::kInvalid},
      {"[Other]\nPasswordKey=abcdefgh\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access\n", SecretsStatus::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    dir_.WriteFile("pagorad-secrets.ini", c.content);
    const SecretsFileResult result = AccessSecretsFile::LoadOrCreate(Path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.ok(), c.status == SecretsStatus::kLoaded);
    if (!result.ok()) {
      EXPECT_NE(AccessSecretsFile::Notice(result).find("Error: "), std::string::npos);
    }
    EXPECT_EQ(dir_.ReadFile("pagorad-secrets.ini"), c.content);  // never rewritten
  }
}

TEST_F(AccessSecretsTest, EmptyInitialPasswordIsWarnedAbout) {
  dir_.WriteFile("pagorad-secrets.ini", "[Access]\nPasswordKey=abcdefgh\nInitialPassword=\n");
  ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
  const SecretsFileResult loaded = AccessSecretsFile::LoadOrCreate(Path());
  ASSERT_EQ(loaded.status, SecretsStatus::kLoaded);
  EXPECT_NE(AccessSecretsFile::Notice(loaded).find("empty"), std::string::npos);
}

TEST_F(AccessSecretsTest, NeverWritesThroughALinkOrIntoAMissingFolder) {
  // A dangling symbolic link in place of the file is not followed into a new file.
  const std::string target = dir_ / "elsewhere.ini";
  ASSERT_EQ(::symlink(target.c_str(), Path().c_str()), 0);
  const SecretsFileResult linked = AccessSecretsFile::LoadOrCreate(Path());
  EXPECT_EQ(linked.status, SecretsStatus::kUnreadable);
  EXPECT_NE(::access(target.c_str(), F_OK), 0);

  const SecretsFileResult missing =
      AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir_ / "no-such-folder"));
  EXPECT_EQ(missing.status, SecretsStatus::kCannotCreate);
  EXPECT_NE(AccessSecretsFile::Notice(missing).find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace pagora
