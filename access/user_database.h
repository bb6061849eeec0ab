// The users who may log on over the editorial links, with their rights; the logon check;
// the stored (enciphered) form of passwords; and the per-user items and the ADD and
// REMOVE operations of the configuration group "Users".
//
// Records are owned through std::unique_ptr, so each stays at the address it was
// created at while others are added or removed: a logged-on connection keeps the
// pointer that CheckLogon gives and reads the rights from it at every check, so a
// changed right applies at its next operation. A record is deleted only by RemoveUser,
// which first tells the UserNotify (the communication manager), so that the
// connections logged on as that user let go of it.
//
// Main thread only (logons, transactions and configuration commands all run there);
// no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_secrets.h"
#include "access/des.h"
#include "access/logon_throttle.h"
#include "access/user_record.h"
#include "base/configuration_reply.h"
#include "messages/message_ids.h"

namespace pagora {

class UserDatabase {
 public:
  // The item numbers of a user's items in the configuration group "Users".
  enum class Item : std::uint32_t {
    kPassword = 0,
    kCanWritePages = 1,
    kCanReadPages = 2,
    kCanDeletePages = 3,
    kCanSetPageTimingFor = 4,
    kCanSetDefaultPageTimingFor = 5,
    kCanReadConfiguration = 6,
    kCanWriteConfiguration = 7,
    kCanOpenRapServices = 8,
  };
  static constexpr std::uint32_t kItemCount = 9;

  // Replies of the items and operations, beside ConfigurationReply's "Complete",
  // "Internal error" and "Unknown item".
  static constexpr std::string_view kUnknownUser = "Unknown user";
  static constexpr std::string_view kUserNameExists = "User name already exists";

  // The two users every start begins with.
  static constexpr std::string_view kAdministratorName = "Administrator";
  static constexpr std::string_view kUserName = "User";

  struct LogonResult {
    const UserRecord* user = nullptr;        // the logged-on user's record, for code 0
    std::uint32_t code = msg::kUnknownUser;  // 0, msg::kUnknownUser or msg::kWrongPassword
  };

  class UserNotify {
   public:
    virtual ~UserNotify() = default;
    // The record is about to be deleted and is still valid: every connection logged on
    // as this user is logged off (network connections also closed) here.
    virtual void UserRemoving(const UserRecord& user) { static_cast<void>(user); }
  };

  // Creates "Administrator" and "User" with EncipherPassword(InitialPassword).
  // Administrator may open every RAP service, User none (pagorad.ini gives it some).
  explicit UserDatabase(const AccessSecrets& secrets);
  UserDatabase(const UserDatabase&) = delete;
  UserDatabase& operator=(const UserDatabase&) = delete;

  // The index of the user of that name, compared without regard to letter case.
  std::optional<std::size_t> FindUser(std::string_view name) const;
  // Code 0 and the record when the name is known (any letter case) and the enciphered
  // password equals the stored one exactly; msg::kUnknownUser or msg::kWrongPassword
  // and no record otherwise. An empty password matches only an empty stored one.
  LogonResult CheckLogon(std::string_view name, std::string_view password) const;
  // Logons refused since the start (unknown user or wrong password), on every link.
  std::uint64_t RefusedLogons() const { return refused_logons_; }
  // The stored form: empty for an empty text; otherwise the text padded with blanks
  // to 8 characters, DES-CBC enciphered under PasswordKey, as lowercase hexadecimal,
  // two digits per byte (2n digits for n >= 8 characters).
  std::string EncipherPassword(std::string_view text) const;

  // Appends a user with an empty password, five empty lists and flags 0. Null, adding
  // nothing, when a user of that name (any letter case) exists: names stay unique.
  UserRecord* AddUser(std::string_view name);
  // Tells the UserNotify, then deletes the record. False for an index out of range.
  bool RemoveUser(std::size_t index);

  // Users in order of creation.
  std::size_t size() const { return users_.size(); }
  UserRecord& user(std::size_t index) { return *users_[index]; }
  const UserRecord& user(std::size_t index) const { return *users_[index]; }
  // The name of the user at that position, empty beyond the last (the instance names
  // of the group "Users").
  std::string UserNameAt(std::size_t index) const;

  // --- The configuration group "Users". A path names the user as the element before
  // the item name (Users.Editor.Password); ADD and REMOVE name it as the last element.
  // The name of an item number ("Password", "Can Write Pages", ...), empty if unknown.
  static std::string_view ItemName(std::uint32_t item);
  // "Password" gives the stored, enciphered text (configuration commands show it as
  // "*****"); the lists their written form; the flags "YES" or "NO".
  // "Can Open RAP Services" gives the service names joined by "," ("*" for all).
  ConfigurationReply GetItem(std::span<const std::string> path, std::uint32_t item) const;
  // Creates an unknown user first. "Password" takes clear text and stores
  // EncipherPassword(value), except while the configuration file is applied at start-up
  // (`loading`), where the value is already the stored form. Lists replace the old
  // ones; the flags are set by "yes" or "true" (any case, blanks at the ends ignored).
  // No value is refused: the reply is "Complete" unless the path or item is wrong.
  ConfigurationReply SetItem(std::span<const std::string> path, std::uint32_t item,
                             std::string_view value, bool loading = false);
  // ADD: "User name already exists" when the name is taken (any letter case), else
  // "Complete"; the user is then made by the SETs of the items' defaults that follow.
  ConfigurationReply Add(std::span<const std::string> path) const;
  // REMOVE: the name is compared exactly, letter case included ("Unknown user"
  // otherwise); the user's connections are let go through the UserNotify, the record is
  // deleted, and the reply is "Complete".
  ConfigurationReply Remove(std::span<const std::string> path);

  // At most one listener, the communication manager; null for none.
  void SetNotify(UserNotify* notify) { notify_ = notify; }

  // The one throttle of logon attempts that every link consults before it answers a
  // logon. A network peer is named by its address alone, the same for the editorial
  // and the RAP port, so that alternating protocols gains nothing; a serial peer is
  // "serial:" and the link's name.
  LogonThrottle& logon_throttle() { return throttle_; }

 private:
  Des des_;
  std::vector<std::unique_ptr<UserRecord>> users_;
  mutable std::uint64_t refused_logons_ = 0;
  UserNotify* notify_ = nullptr;
  LogonThrottle throttle_;
};

}  // namespace pagora
