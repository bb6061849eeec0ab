#include "access/users_configuration.h"

#include "access/user_database.h"

namespace pagora {

ConfigurationReply UsersConfiguration::Get(std::uint32_t item, ConfigurationPath path) {
  if (users_ == nullptr) return ConfigurationReply::UnknownGroup();
  return users_->GetItem(path, item);
}

ConfigurationReply UsersConfiguration::Set(std::uint32_t item, ConfigurationPath path,
                                           std::string_view value,
                                           const ConfigurationCaller& caller) {
  if (users_ == nullptr) return ConfigurationReply::UnknownGroup();
  return users_->SetItem(path, item, value, caller.loading);
}

std::string UsersConfiguration::InstanceName(std::size_t position) {
  return users_ != nullptr ? users_->UserNameAt(position) : "";
}

ConfigurationReply UsersConfiguration::Add(ConfigurationPath path, const ConfigurationCaller&) {
  if (users_ == nullptr) return ConfigurationReply::UnknownGroup();
  return users_->Add(path);
}

ConfigurationReply UsersConfiguration::Remove(ConfigurationPath path, const ConfigurationCaller&) {
  if (users_ == nullptr) return ConfigurationReply::UnknownGroup();
  return users_->Remove(path);
}

}  // namespace pagora
