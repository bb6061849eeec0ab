#include "access/access_secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <array>
#include <string>
#include <vector>

#include "access/user_database.h"
#include "base/ini_file.h"
#include "messages/message_ids.h"
#include "platform/directory_listing.h"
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
  EXPECT_EQ(password, created.secrets.initial_password);
  // The key is stored as 16 hexadecimal digits of its 8 bytes.
  std::array<std::uint8_t, AccessSecrets::kKeyLength> stored{};
  ASSERT_TRUE(ini.GetBytes("Access", "PasswordKey", stored)) << key;
  EXPECT_EQ(stored, created.secrets.password_key);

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
      // The key as 16 hexadecimal digits, in either case.
      {"[Access]\nPasswordKey=00ff7F80a1B2c3D4\nInitialPassword=x\n", SecretsStatus::kLoaded},
      {"[Access]\nPasswordKey=00ff7F80a1B2c3D\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access]\nPasswordKey=00ff7F80a1B2c3Dg\nInitialPassword=x\n", SecretsStatus::kInvalid},
      {"[Access]\nPasswordKey=00ff7F80a1B2c3D4e\nInitialPassword=x\n", SecretsStatus::kInvalid},
      // Nothing but the file itself is read.
      {"#include </etc/hostname>\n[Access]\nPasswordKey=abcdefgh\nInitialPassword=x\n",
       SecretsStatus::kUnreadable},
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

// The two forms of the key give its bytes; both encipher the same way once read.
TEST(AccessSecretsKey, DecodesBothForms) {
  struct Case {
    const char* text;
    bool ok;
    std::array<std::uint8_t, 8> key;
  };
  const Case cases[] = {
      {"abcdefgh", true, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}},
      {"0123456789abcdef", true, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {"FFFEFDFC00010203", true, {0xff, 0xfe, 0xfd, 0xfc, 0x00, 0x01, 0x02, 0x03}},
      {"0123456789abcdeg", false, {}},
      {"0123456789abcde", false, {}},
      {"abcdefg", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::array<std::uint8_t, 8> untouched{9, 9, 9, 9, 9, 9, 9, 9};
    std::array<std::uint8_t, 8> key = untouched;
    EXPECT_EQ(AccessSecretsFile::DecodePasswordKey(c.text, key), c.ok);
    EXPECT_EQ(key, c.ok ? c.key : untouched);
  }
}

// Letters and digits would leave the key about 40 bits; its bytes come from the
// whole range. Four keys without a byte of 0x80 or more happen once in 2^32.
TEST_F(AccessSecretsTest, GeneratedKeysUseTheWholeByteRange) {
  bool high = false;
  for (int i = 0; i < 4; ++i) {
    ScratchDirectory other;
    ASSERT_TRUE(other.valid());
    const SecretsFileResult created =
        AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(other.path()));
    ASSERT_EQ(created.status, SecretsStatus::kCreated);
    for (const std::uint8_t b : created.secrets.password_key) high = high || b >= 0x80;
  }
  EXPECT_TRUE(high);
}

// Stands for a crash of the first start right after the temporary file is complete.
void CrashNow(const std::string&) {
  ::_exit(0);
}

TEST_F(AccessSecretsTest, CrashWhileCreatingLeavesAStartableSystem) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AccessSecretsFile::LoadOrCreate(Path(), CrashNow);
    ::_exit(1);  // the hook did not run
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The name holds nothing; only the crashed start's temporary file is there.
  EXPECT_NE(::access(Path().c_str(), F_OK), 0);
  std::vector<std::string> left;
  ASSERT_TRUE(ListDirectory(Path() + ".tmp*", left));
  EXPECT_EQ(left.size(), 1u);

  // The next start creates the file and clears the leftover away.
  const SecretsFileResult next = AccessSecretsFile::LoadOrCreate(Path());
  EXPECT_EQ(next.status, SecretsStatus::kCreated) << AccessSecretsFile::Notice(next);
  left.clear();
  ASSERT_TRUE(ListDirectory(Path() + ".tmp*", left));
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(AccessSecretsFile::LoadOrCreate(Path()).status, SecretsStatus::kLoaded);
}

// A bad file stops the start-up; the message names the file, what is wrong and
// what to do, and no secret.
TEST_F(AccessSecretsTest, ErrorsSayWhatIsWrongAndHowToFixIt) {
  struct Case {
    const char* name;
    std::string content;  // empty: a FIFO in place of the file
    SecretsStatus status;
    const char* wrong;
    const char* fix;
  };
  const Case cases[] = {
      {"short key", "[Access]\nPasswordKey=secret7\nInitialPassword=pw\n", SecretsStatus::kInvalid,
       "PasswordKey must be 16 hexadecimal digits or 8 characters; it has 7", "restore it"},
      {"no key", "[Access]\nInitialPassword=pw\n", SecretsStatus::kInvalid,
       "PasswordKey is missing in the section [Access]", "give it PasswordKey"},
      {"no password", "[Access]\nPasswordKey=abcdefgh\n", SecretsStatus::kInvalid,
       "InitialPassword is missing", "InitialPassword"},
      {"stray line", "[Access]\nPasswordKey=abcdefgh\nstray\n", SecretsStatus::kUnreadable,
       "line 3: Syntax error", "restore it"},
      {"fifo", "", SecretsStatus::kUnreadable, "not a regular file", "regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(Path().c_str());
    if (c.content.empty()) {
      ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    } else {
      dir_.WriteFile("pagorad-secrets.ini", c.content);
    }
    const SecretsFileResult result = AccessSecretsFile::LoadOrCreate(Path());
    EXPECT_EQ(result.status, c.status);
    const std::string notice = AccessSecretsFile::Notice(result);
    EXPECT_NE(notice.find(Path()), std::string::npos) << notice;
    EXPECT_NE(notice.find(c.wrong), std::string::npos) << notice;
    EXPECT_NE(notice.find(c.fix), std::string::npos) << notice;
    EXPECT_NE(notice.find("does not start"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("pw"), std::string::npos) << notice;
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
