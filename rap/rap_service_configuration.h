// The configuration group "RAP Services": one instance per raw packet service of the
// enhanced packet manager, with its line settings, its rate and the service's own items
// (item numbers from 1000 on, the handler's). The first SET of an unknown service makes
// it through the service factory; ADD only checks the name (the SETs of the defaults
// that follow make the service), REMOVE takes the service off air.
//
// Main thread only. The manager's handlers are read under the VBI manager's mutex; a
// service is made outside it, and the card's insert lines follow new lines of a service
// after the mutex is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class EnhancedPacketHandler;
class InsertLineControl;
class VBIManager;

// Makes the raw packet service of a name with a buffer of that many packets; null when
// it cannot.
using RapServiceFactory =
    std::function<std::unique_ptr<EnhancedPacketHandler>(std::string_view name, std::size_t)>;

class RapServiceConfiguration final : public ConfigurationInstances {
 public:
  // card null: no card, whose insert lines would follow.
  RapServiceConfiguration(VBIManager& vbi, InsertLineControl* card) : vbi_(vbi), card_(card) {}

  // Empty (the start): no service can be made.
  void SetServiceFactory(RapServiceFactory factory) { factory_ = std::move(factory); }

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;
  std::string InstanceName(std::size_t position) override;
  ConfigurationReply Add(ConfigurationPath path, const ConfigurationCaller& caller) override;
  ConfigurationReply Remove(ConfigurationPath path, const ConfigurationCaller& caller) override;

 private:
  VBIManager& vbi_;
  InsertLineControl* card_;
  RapServiceFactory factory_;
};

}  // namespace pagora
