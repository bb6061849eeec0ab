// The configuration group "Repository": the repository's backup method and interval.
// "Backup Interval" reads "N/A" unless the method is "Interval"; pagorad.ini keeps the
// number, which sets the interval again. Main thread only, like the repository.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class TTXRepository;

class RepositoryConfiguration final : public ConfigurationGroup {
 public:
  explicit RepositoryConfiguration(TTXRepository& repository) : repository_(repository) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;
  std::string StoredValue(std::uint32_t item, ConfigurationPath path) override;

 private:
  TTXRepository& repository_;
};

}  // namespace pagora
