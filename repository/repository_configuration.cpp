#include "repository/repository_configuration.h"

#include "repository/ttx_repository.h"

namespace pagora {

ConfigurationReply RepositoryConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  switch (item) {
    case 0:
      return ConfigurationReply::Value(std::string(repository_.MethodText()));
    case 1:
      return ConfigurationReply::Value(repository_.IntervalText());
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply RepositoryConfiguration::Set(std::uint32_t item, ConfigurationPath,
                                                std::string_view value,
                                                const ConfigurationCaller&) {
  switch (item) {
    case 0:
      if (!repository_.SetMethod(value)) {
        return ConfigurationReply::Refused(std::string(TTXRepository::kIllegalValueReply));
      }
      return ConfigurationReply::Complete();
    case 1:
      if (!repository_.SetInterval(value)) {
        return ConfigurationReply::Refused(std::string(TTXRepository::kIntervalReply));
      }
      return ConfigurationReply::Complete();
    default:
      return ConfigurationReply::UnknownItem();
  }
}

std::string RepositoryConfiguration::StoredValue(std::uint32_t item, ConfigurationPath path) {
  if (item == 1) return std::to_string(repository_.Interval());
  return Get(item, path).text;
}

}  // namespace pagora
