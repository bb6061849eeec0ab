// The configuration group "Users" over the user database: one instance per user with
// its password and rights, added and removed by ADD and REMOVE. A password set while
// pagorad.ini is applied is already in its stored form. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class UserDatabase;

class UsersConfiguration final : public ConfigurationInstances {
 public:
  // null: no users yet, no group "Users" ("Unknown group").
  explicit UsersConfiguration(UserDatabase* users = nullptr) : users_(users) {}
  void SetUsers(UserDatabase* users) { users_ = users; }

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;
  std::string InstanceName(std::size_t position) override;
  ConfigurationReply Add(ConfigurationPath path, const ConfigurationCaller& caller) override;
  ConfigurationReply Remove(ConfigurationPath path, const ConfigurationCaller& caller) override;

 private:
  UserDatabase* users_;
};

}  // namespace pagora
