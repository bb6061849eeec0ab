#include "access/user_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/message_ids.h"
#include "support/test_secrets.h"

namespace pagora {
namespace {

using test_support::TestSecrets;

using Path = std::vector<std::string>;
using Item = UserDatabase::Item;

constexpr auto kPassword = static_cast<std::uint32_t>(Item::kPassword);
constexpr auto kCanWritePages = static_cast<std::uint32_t>(Item::kCanWritePages);
constexpr auto kCanDeletePages = static_cast<std::uint32_t>(Item::kCanDeletePages);
constexpr auto kCanReadConfiguration = static_cast<std::uint32_t>(Item::kCanReadConfiguration);
constexpr auto kCanWriteConfiguration = static_cast<std::uint32_t>(Item::kCanWriteConfiguration);

class UserDatabaseTest : public ::testing::Test {
 protected:
  std::string Get(const std::string& user, std::uint32_t item) const {
    return users_.GetItem(Path{"Users", user, std::string(UserDatabase::ItemName(item))}, item)
        .text;
  }
  std::string Set(const std::string& user, std::uint32_t item, std::string_view value,
                  bool loading = false) {
    return users_
        .SetItem(Path{"Users", user, std::string(UserDatabase::ItemName(item))}, item, value,
                 loading)
        .text;
  }

  UserDatabase users_{TestSecrets()};
};

TEST_F(UserDatabaseTest, StartsWithTheTwoDefaultUsers) {
  ASSERT_EQ(users_.size(), 2U);
  EXPECT_EQ(users_.UserNameAt(0), "Administrator");
  EXPECT_EQ(users_.UserNameAt(1), "User");
  EXPECT_EQ(users_.UserNameAt(2), "");
  for (const std::string name : {"Administrator", "User"}) {
    SCOPED_TRACE(name);
    for (std::uint32_t item = kCanWritePages;
         item <= static_cast<std::uint32_t>(Item::kCanSetPageTimingFor); ++item) {
      EXPECT_EQ(Get(name, item), "100-899");
    }
    EXPECT_EQ(Get(name, kCanReadConfiguration), "YES");
    EXPECT_EQ(Get(name, kCanWriteConfiguration), "YES");
    EXPECT_EQ(Get(name, kPassword), users_.EncipherPassword("secret"));
    EXPECT_EQ(users_.CheckLogon(name, "secret").code, msg::kNoError);
  }
  EXPECT_EQ(Get("Administrator", static_cast<std::uint32_t>(Item::kCanSetDefaultPageTimingFor)),
            "100-899");
  EXPECT_EQ(Get("User", static_cast<std::uint32_t>(Item::kCanSetDefaultPageTimingFor)), "");
}

TEST_F(UserDatabaseTest, EnciphersPasswordsInTheStoredForm) {
  // Pinned stored forms (an independent DES under the key "12345678"): files written
  // under that key must keep matching.
  EXPECT_EQ(users_.EncipherPassword("abc"), "d041374218fd0baa");
  EXPECT_EQ(users_.EncipherPassword("abc     "), "d041374218fd0baa");
  EXPECT_EQ(users_.EncipherPassword("abcdefghi"), "94d4436bc3b5b69322");
  EXPECT_EQ(users_.EncipherPassword("abcdefgh").size(), 16U);
  EXPECT_EQ(users_.EncipherPassword("").size(), 0U);
  EXPECT_NE(users_.EncipherPassword("abc"), users_.EncipherPassword("ABC"));
  // Another key gives other digits.
  AccessSecrets other = TestSecrets();
  other.password_key[0] = 'x';
  EXPECT_NE(UserDatabase(other).EncipherPassword("abc"), "d041374218fd0baa");
}

TEST_F(UserDatabaseTest, ChecksLogons) {
  ASSERT_EQ(Set("Open", kPassword, ""), "Complete");  // a user without a password
  struct Case {
    const char* name;
    const char* password;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"Administrator", "secret", msg::kNoError},
      {"administrator", "secret", msg::kNoError},
      {"ADMINISTRATOR", "secret", msg::kNoError},
      {"Administrator", "Secret", msg::kWrongPassword},
      {"Administrator", "secret ", msg::kNoError},  // padding blanks are the short form's own
      {"Administrator", "secret  x", msg::kWrongPassword},
      {"Administrator", "", msg::kWrongPassword},
      {"Nobody", "secret", msg::kUnknownUser},
      {"Admin", "secret", msg::kUnknownUser},
      {"Open", "", msg::kNoError},
      {"open", "", msg::kNoError},
      {"Open", " ", msg::kWrongPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password);
    const UserDatabase::LogonResult result = users_.CheckLogon(c.name, c.password);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.user != nullptr, c.code == msg::kNoError);
  }
  EXPECT_EQ(users_.CheckLogon("administrator", "secret").user, &users_.user(0));
}

TEST_F(UserDatabaseTest, SettingAnItemOfAnUnknownUserCreatesIt) {
  EXPECT_EQ(Set("Editor", kCanWritePages, "100-1FF"), "Complete");
  ASSERT_EQ(users_.size(), 3U);
  const UserRecord& editor = users_.user(2);
  EXPECT_EQ(editor.name, "Editor");
  EXPECT_EQ(editor.password, "");
  EXPECT_EQ(Get("editor", kCanWritePages), "100-1ff");
  for (std::uint32_t item = 2; item <= 5; ++item) EXPECT_EQ(Get("Editor", item), "");
  EXPECT_EQ(Get("Editor", kCanReadConfiguration), "NO");
  EXPECT_EQ(Get("Editor", kCanWriteConfiguration), "NO");
  // A second SET in another letter case finds the same user.
  EXPECT_EQ(Set("EDITOR", kCanDeletePages, "150"), "Complete");
  EXPECT_EQ(users_.size(), 3U);
  EXPECT_EQ(Get("Editor", kCanDeletePages), "150");
}

TEST_F(UserDatabaseTest, RangeItemsReadTheTextForm) {
  EXPECT_EQ(Set("User", kCanWritePages, "310-319, 330,340-34f"), "Complete");
  EXPECT_EQ(Get("User", kCanWritePages), "310-319,330,340-34f");
  EXPECT_EQ(Set("User", kCanWritePages, "310 -319,330,340-34f"), "Complete");
  EXPECT_EQ(Get("User", kCanWritePages), "310");
  EXPECT_EQ(Set("User", kCanWritePages, "rubbish"), "Complete");
  EXPECT_EQ(Get("User", kCanWritePages), "");
  EXPECT_EQ(Get("Administrator", kCanDeletePages), "100-899");
}

TEST_F(UserDatabaseTest, RapServiceListsNameTheServicesAUserMayOpen) {
  constexpr auto kRap = static_cast<std::uint32_t>(Item::kCanOpenRapServices);
  // Administrator may open every service, User none; new users start with none.
  EXPECT_EQ(Get("Administrator", kRap), "*");
  EXPECT_TRUE(users_.user(0).MayOpenRapService("anything"));
  EXPECT_EQ(Get("User", kRap), "");
  EXPECT_FALSE(users_.user(1).MayOpenRapService("Data"));
  EXPECT_EQ(Set("Editor", kCanWritePages, "100"), "Complete");
  EXPECT_EQ(Get("Editor", kRap), "");

  struct Case {
    const char* text;
    const char* shown;
    bool data;       // may open "Data"
    bool subtitles;  // may open "subtitles"
  };
  const Case cases[] = {
      {"Data", "Data", true, false},
      {" data , Subtitles ,", "data,Subtitles", true, true},  // blanks and case ignored
      {"My Data", "My Data", false, false},                   // a blank inside a name stays
      {"Dat", "Dat", false, false},                           // no prefix match
      {"*", "*", true, true},
      {",,", "", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Set("User", kRap, c.text), "Complete");
    EXPECT_EQ(Get("User", kRap), c.shown);
    EXPECT_EQ(users_.user(1).MayOpenRapService("Data"), c.data);
    EXPECT_EQ(users_.user(1).MayOpenRapService("subtitles"), c.subtitles);
  }
}

TEST_F(UserDatabaseTest, FlagItemsReadYesOrTrue) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {{"YES", true},         {"yes", true}, {"  Yes\t", true}, {"TRUE", true},
                        {"true ", true},       {"NO", false}, {"1", false},      {"y", false},
                        {"yes please", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Set("User", kCanReadConfiguration, c.text), "Complete");
    EXPECT_EQ(Set("User", kCanWriteConfiguration, c.text), "Complete");
    EXPECT_EQ(Get("User", kCanReadConfiguration), c.on ? "YES" : "NO");
    EXPECT_EQ(users_.user(1).MayReadConfiguration(), c.on);
    EXPECT_EQ(users_.user(1).MayWriteConfiguration(), c.on);
  }
}

TEST_F(UserDatabaseTest, PasswordItemStoresTheEncipheredForm) {
  EXPECT_EQ(Set("User", kPassword, "abc"), "Complete");
  EXPECT_EQ(Get("User", kPassword), "d041374218fd0baa");
  EXPECT_EQ(users_.CheckLogon("User", "abc").code, msg::kNoError);
  // While pagorad.ini is applied at start-up the value is already the stored form.
  EXPECT_EQ(Set("User", kPassword, "94d4436bc3b5b69322", /*loading=*/true), "Complete");
  EXPECT_EQ(Get("User", kPassword), "94d4436bc3b5b69322");
  EXPECT_EQ(users_.CheckLogon("User", "abcdefghi").code, msg::kNoError);
  EXPECT_EQ(Set("User", kPassword, ""), "Complete");
  EXPECT_EQ(Get("User", kPassword), "");
}

TEST_F(UserDatabaseTest, ItemReplies) {
  EXPECT_EQ(users_.GetItem(Path{"Password"}, kPassword).text, "Internal error");
  EXPECT_EQ(users_.SetItem(Path{"Password"}, kPassword, "x").text, "Internal error");
  EXPECT_EQ(Get("Nobody", kCanWritePages), "Unknown user");
  EXPECT_EQ(users_.GetItem(Path{"Users", "User", "Other"}, UserDatabase::kItemCount).text,
            "Unknown item");
  // An unknown item creates nobody.
  EXPECT_EQ(users_.SetItem(Path{"Users", "Nobody", "Other"}, UserDatabase::kItemCount, "x").text,
            "Unknown item");
  EXPECT_FALSE(users_.FindUser("Nobody"));
  // A path with "Main" in front names the user the same way.
  EXPECT_EQ(users_.GetItem(Path{"Main", "Users", "User", "Can Read Configuration"},
                           kCanReadConfiguration).text,
            "YES");
  EXPECT_EQ(UserDatabase::ItemName(5), "Can Set Default Page Timing For");
  EXPECT_EQ(UserDatabase::ItemName(8), "Can Open RAP Services");
  EXPECT_EQ(UserDatabase::ItemName(UserDatabase::kItemCount), "");
}

TEST_F(UserDatabaseTest, AddChecksTheNameWithoutRegardToCase) {
  EXPECT_EQ(users_.Add(Path{"Users"}).text, "Internal error");
  EXPECT_EQ(users_.Add(Path{"Users", "administrator"}).text, "User name already exists");
  EXPECT_EQ(users_.Add(Path{"Users", "Editor"}).text, "Complete");
  EXPECT_EQ(users_.size(), 2U);  // the SETs of the defaults create the user
  EXPECT_NE(users_.AddUser("Editor"), nullptr);
  EXPECT_EQ(users_.AddUser("EDITOR"), nullptr);
  EXPECT_EQ(users_.Add(Path{"Users", "Editor"}).text, "User name already exists");
  EXPECT_EQ(users_.size(), 3U);
}

class RecordingNotify : public UserDatabase::UserNotify {
 public:
  explicit RecordingNotify(const UserDatabase& users) : users_(users) {}
  void UserRemoving(const UserRecord& user) override {
    removed.push_back(user.name);
    still_listed = users_.FindUser(user.name).has_value();
  }
  std::vector<std::string> removed;
  bool still_listed = false;

 private:
  const UserDatabase& users_;
};

TEST_F(UserDatabaseTest, RemoveComparesTheNameExactlyAndLetsConnectionsGoFirst) {
  RecordingNotify notify(users_);
  users_.SetNotify(&notify);
  EXPECT_EQ(users_.Remove(Path{"Users"}).text, "Internal error");
  EXPECT_EQ(users_.Remove(Path{"Users", "administrator"}).text, "Unknown user");
  EXPECT_TRUE(notify.removed.empty());
  EXPECT_EQ(users_.size(), 2U);
  EXPECT_EQ(users_.Remove(Path{"Users", "Administrator"}).text, "Complete");
  EXPECT_EQ(notify.removed, std::vector<std::string>{"Administrator"});
  EXPECT_TRUE(notify.still_listed);  // told while the record is still valid
  ASSERT_EQ(users_.size(), 1U);
  EXPECT_EQ(users_.UserNameAt(0), "User");
  EXPECT_EQ(users_.CheckLogon("Administrator", "secret").code, msg::kUnknownUser);
  EXPECT_FALSE(users_.RemoveUser(1));
  users_.SetNotify(nullptr);
}

TEST_F(UserDatabaseTest, LoggedOnUserSeesChangedRightsAndKeepsItsRecord) {
  const UserRecord* logged_on = users_.CheckLogon("user", "secret").user;
  ASSERT_NE(logged_on, nullptr);
  EXPECT_TRUE(logged_on->can_write_pages.Contains(0x150));
  // Many users added, one before it removed: the record does not move.
  for (int i = 0; i < 1000; ++i) ASSERT_NE(users_.AddUser("U" + std::to_string(i)), nullptr);
  EXPECT_EQ(users_.Remove(Path{"Users", "Administrator"}).text, "Complete");
  EXPECT_EQ(users_.Remove(Path{"Users", "U500"}).text, "Complete");
  EXPECT_EQ(&users_.user(0), logged_on);
  // A changed right applies at the next check through the pointer the logon gave.
  EXPECT_EQ(Set("User", kCanWritePages, "200-2ff"), "Complete");
  EXPECT_FALSE(logged_on->can_write_pages.Contains(0x150));
  EXPECT_TRUE(logged_on->can_write_pages.Contains(0x250));
  EXPECT_EQ(Set("User", kCanWriteConfiguration, "NO"), "Complete");
  EXPECT_FALSE(logged_on->MayWriteConfiguration());
}

}  // namespace
}  // namespace pagora
