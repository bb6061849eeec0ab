#include "access/user_database.h"

#include <array>

#include "base/text.h"

namespace pagora {
namespace {

bool ReadYes(std::string_view value) {
  const std::string_view text = Trim(value, " \t");
  return EqualsIgnoringCase(text, "yes") || EqualsIgnoringCase(text, "true");
}

constexpr std::array<std::string_view, UserDatabase::kItemCount> kItemNames = {
    "Password",
    "Can Write Pages",
    "Can Read Pages",
    "Can Delete Pages",
    "Can Set Page Timing For",
    "Can Set Default Page Timing For",
    "Can Read Configuration",
    "Can Write Configuration",
    "Can Open RAP Services",
};

// The list behind a page-range item, null for the other items.
template <typename Record>
auto* RangeList(Record& user, UserDatabase::Item item) {
  using Item = UserDatabase::Item;
  switch (item) {
    case Item::kCanWritePages:
      return &user.can_write_pages;
    case Item::kCanReadPages:
      return &user.can_read_pages;
    case Item::kCanDeletePages:
      return &user.can_delete_pages;
    case Item::kCanSetPageTimingFor:
      return &user.can_set_page_timing_for;
    case Item::kCanSetDefaultPageTimingFor:
      return &user.can_set_default_page_timing_for;
    default:
      return static_cast<decltype(&user.can_write_pages)>(nullptr);
  }
}

// The name of the user a get or set path addresses: the element before the item name.
std::string_view PathUser(std::span<const std::string> path) {
  return path[path.size() - 2];
}

}  // namespace

UserDatabase::UserDatabase(const AccessSecrets& secrets) : des_(secrets.password_key) {
  const Sequence all_pages{{0x100, 0x899}};
  const std::string password = EncipherPassword(secrets.initial_password);
  for (const std::string_view name : {kAdministratorName, kUserName}) {
    UserRecord* user = AddUser(name);
    user->password = password;
    user->can_write_pages = all_pages;
    user->can_read_pages = all_pages;
    user->can_delete_pages = all_pages;
    user->can_set_page_timing_for = all_pages;
    if (name == kAdministratorName) {
      user->can_set_default_page_timing_for = all_pages;
      user->can_open_rap_services = {"*"};
    }
    user->flags = UserRecord::kMayWriteConfiguration | UserRecord::kMayReadConfiguration;
  }
}

std::optional<std::size_t> UserDatabase::FindUser(std::string_view name) const {
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (EqualsIgnoringCase(users_[i]->name, name)) return i;
  }
  return std::nullopt;
}

UserDatabase::LogonResult UserDatabase::CheckLogon(std::string_view name,
                                                   std::string_view password) const {
  const std::string enciphered = EncipherPassword(password);
  const std::optional<std::size_t> index = FindUser(name);
  if (!index) {
    ++refused_logons_;
    return {nullptr, msg::kUnknownUser};
  }
  const UserRecord& user = *users_[*index];
  if (user.password != enciphered) {
    ++refused_logons_;
    return {nullptr, msg::kWrongPassword};
  }
  return {&user, msg::kNoError};
}

std::string UserDatabase::EncipherPassword(std::string_view text) const {
  if (text.empty()) return {};
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (bytes.size() < 8) bytes.resize(8, static_cast<std::uint8_t>(' '));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : DesCbcEncipher(des_, bytes)) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xFU]);
  }
  return out;
}

UserRecord* UserDatabase::AddUser(std::string_view name) {
  if (FindUser(name)) return nullptr;
  users_.push_back(std::make_unique<UserRecord>(std::string(name)));
  return users_.back().get();
}

bool UserDatabase::RemoveUser(std::size_t index) {
  if (index >= users_.size()) return false;
  if (notify_ != nullptr) notify_->UserRemoving(*users_[index]);
  users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::string UserDatabase::UserNameAt(std::size_t index) const {
  return index < users_.size() ? users_[index]->name : std::string();
}

std::string_view UserDatabase::ItemName(std::uint32_t item) {
  return item < kItemNames.size() ? kItemNames[item] : std::string_view();
}

ConfigurationReply UserDatabase::GetItem(std::span<const std::string> path, std::uint32_t item) const {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  const std::optional<std::size_t> index = FindUser(PathUser(path));
  if (!index) return ConfigurationReply::Refused(std::string(kUnknownUser));
  const UserRecord& user = *users_[*index];
  const auto which = static_cast<Item>(item);
  if (const Sequence* list = RangeList(user, which)) {
    return ConfigurationReply::Value(UserRecord::PrintPageRanges(*list));
  }
  switch (which) {
    case Item::kPassword:
      return ConfigurationReply::Value(user.password);
    case Item::kCanReadConfiguration:
      return ConfigurationReply::Value(user.MayReadConfiguration() ? "YES" : "NO");
    case Item::kCanWriteConfiguration:
      return ConfigurationReply::Value(user.MayWriteConfiguration() ? "YES" : "NO");
    case Item::kCanOpenRapServices:
      return ConfigurationReply::Value(UserRecord::PrintServiceNames(user.can_open_rap_services));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply UserDatabase::SetItem(std::span<const std::string> path, std::uint32_t item,
                                  std::string_view value, bool loading) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  // An unknown item changes nothing, not even by creating the user.
  if (item >= kItemCount) return ConfigurationReply::UnknownItem();
  const std::string_view name = PathUser(path);
  UserRecord* user = nullptr;
  if (const std::optional<std::size_t> index = FindUser(name)) {
    user = users_[*index].get();
  } else {
    user = AddUser(name);
  }
  const auto which = static_cast<Item>(item);
  if (Sequence* list = RangeList(*user, which)) {
    *list = UserRecord::ParsePageRanges(value);
    return ConfigurationReply::Complete();
  }
  switch (which) {
    case Item::kPassword:
      user->password = loading ? std::string(value) : EncipherPassword(value);
      break;
    case Item::kCanReadConfiguration:
      user->SetFlag(UserRecord::kMayReadConfiguration, ReadYes(value));
      break;
    case Item::kCanWriteConfiguration:
      user->SetFlag(UserRecord::kMayWriteConfiguration, ReadYes(value));
      break;
    case Item::kCanOpenRapServices:
      user->can_open_rap_services = UserRecord::ParseServiceNames(value);
      break;
    default:
      break;
  }
  return ConfigurationReply::Complete();
}

ConfigurationReply UserDatabase::Add(std::span<const std::string> path) const {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  if (FindUser(path.back())) return ConfigurationReply::Refused(std::string(kUserNameExists));
  return ConfigurationReply::Complete();
}

ConfigurationReply UserDatabase::Remove(std::span<const std::string> path) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  for (std::size_t i = 0; i < users_.size(); ++i) {
    if (users_[i]->name == path.back()) {
      RemoveUser(i);
      return ConfigurationReply::Complete();
    }
  }
  return ConfigurationReply::Refused(std::string(kUnknownUser));
}

}  // namespace pagora
