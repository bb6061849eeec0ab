#include "rap/rap_service_configuration.h"

#include <mutex>

#include "base/configuration_values.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/insert_line_control.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

// The buffer of a service made by its first SET, in packets.
constexpr std::size_t kFirstBufferPackets = 50;

}  // namespace

ConfigurationReply RapServiceConfiguration::Get(std::uint32_t item, ConfigurationPath path) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  std::lock_guard lock(vbi_.Mutex());
  EnhancedPacketHandler* h = vbi_.EnhancedPackets().FindHandler(path[path.size() - 2]);
  if (h == nullptr) return ConfigurationReply::Refused("Unknow service");
  switch (item) {
    case 0:
      return ConfigurationReply::Value(config_value::YesNo(h->SharesPageLines()));
    case 1:
      return ConfigurationReply::Value(h->Lines().Print());
    case 2:
      return ConfigurationReply::Value(config_value::RealText(h->SentCounter().Rate()));
    default: {
      auto v = h->GetConfigValue(static_cast<int>(item));
      return v ? ConfigurationReply::Value(std::move(*v)) : ConfigurationReply::UnknownItem();
    }
  }
}

ConfigurationReply RapServiceConfiguration::Set(std::uint32_t item, ConfigurationPath path,
                                                std::string_view value,
                                                const ConfigurationCaller&) {
  if (path.size() < 2) return ConfigurationReply::InternalError();
  const std::string& name = path[path.size() - 2];
  EnhancedPacketManager& manager = vbi_.EnhancedPackets();
  bool known = false;
  {
    std::lock_guard lock(vbi_.Mutex());
    known = manager.FindHandler(name) != nullptr;
  }
  if (!known) {
    // Made outside the mutex; the manager takes it to add the service.
    std::unique_ptr<EnhancedPacketHandler> made;
    if (factory_) made = factory_(name, kFirstBufferPackets);
    if (made == nullptr || !manager.AddHandler(std::move(made))) {
      return ConfigurationReply::Refused("Unable to add RAP service " + name);
    }
  }
  bool lines_changed = false;
  ConfigurationReply reply = [&]() -> ConfigurationReply {
    std::lock_guard lock(vbi_.Mutex());
    EnhancedPacketHandler* h = manager.FindHandler(name);
    if (h == nullptr) return ConfigurationReply::Refused("Unable to add RAP service " + name);
    switch (item) {
      case 0:
      case 1: {
        const bool share = item == 0 ? config_value::ReadYesNo(value) : h->SharesPageLines();
        const Sequence lines = item == 1 ? Sequence::Parse(value) : h->Lines();
        if (share == h->SharesPageLines() && lines.Normalised() == h->Lines().Normalised()) {
          return ConfigurationReply::Complete();
        }
        if ((item == 1 && !lines.WellFormed()) || !manager.SetHandlerLines(name, share, lines)) {
          return ConfigurationReply::Refused("Could not allocate lines for " + name);
        }
        lines_changed = true;
        return ConfigurationReply::Complete();
      }
      default: {
        std::string_view refusal;
        if (h->SetConfigItem(static_cast<int>(item), value, refusal)) {
          return ConfigurationReply::Complete();
        }
        return ConfigurationReply::Refused(std::string(refusal.empty() ? "Illegal value" : refusal));
      }
    }
  }();
  // New lines of a service reach the card's insert lines outside the VBI mutex.
  if (lines_changed && card_ != nullptr) card_->SetInsertLinesFromVbi();
  return reply;
}

std::string RapServiceConfiguration::InstanceName(std::size_t position) {
  std::lock_guard lock(vbi_.Mutex());
  const EnhancedPacketHandler* handler = vbi_.EnhancedPackets().Handler(position);
  return handler != nullptr ? handler->Name() : "";
}

ConfigurationReply RapServiceConfiguration::Add(ConfigurationPath path,
                                                const ConfigurationCaller&) {
  std::lock_guard lock(vbi_.Mutex());
  if (vbi_.EnhancedPackets().FindHandler(path.back()) != nullptr) {
    return ConfigurationReply::Refused("RAP service already exists");
  }
  // The service itself is made by the first of the defaults' SETs.
  return ConfigurationReply::Complete();
}

ConfigurationReply RapServiceConfiguration::Remove(ConfigurationPath path,
                                                   const ConfigurationCaller&) {
  std::lock_guard lock(vbi_.Mutex());
  if (!vbi_.EnhancedPackets().RemoveHandler(path.back())) {
    return ConfigurationReply::Refused("Could not remove RAP service '" + path.back() + "'");
  }
  return ConfigurationReply::Complete();
}

}  // namespace pagora
