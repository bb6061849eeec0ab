#include "teletext/broadcast_service_configuration.h"

#include <mutex>
#include <string>

#include "base/configuration_values.h"
#include "base/text.h"
#include "teletext/broadcast_service_generator.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/vbi_manager.h"

namespace pagora {

using config_value::HexText;
using config_value::ReadSigned;
using config_value::ReadUnsigned;

namespace {

ConfigurationReply IllegalArgument() { return ConfigurationReply::Refused("Illegal argument"); }

}  // namespace

ConfigurationReply BroadcastServiceConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  std::lock_guard lock(vbi_.Mutex());
  BroadcastServiceGenerator& b = vbi_.PageTransmission().BroadcastService();
  switch (item) {
    case 0:
      return ConfigurationReply::Value(config_value::YesNo(b.IsActive()));
    case 1:
      return ConfigurationReply::Value(std::to_string(b.MinInterval()));
    case 2:
      return ConfigurationReply::Value(std::to_string(b.MaxInterval()));
    case 3:
      return ConfigurationReply::Value(std::to_string(b.NetworkIdentification()));
    case 4:
      return ConfigurationReply::Value(b.StatusDisplay());
    case 5: {
      std::uint32_t page = 0;
      std::uint16_t subcode = 0;
      if (!b.InitialPage(page, subcode)) {
        return ConfigurationReply::Refused("Failed to decode base page");
      }
      std::string text = HexText(page);
      if (subcode != 0x3F7F) text += " " + HexText(subcode);
      return ConfigurationReply::Value(std::move(text));
    }
    case 6:
      return ConfigurationReply::Value(b.AutomaticTimeOffset() ? std::string(kAutomaticTimeOffset)
                                                               : std::to_string(b.TimeOffset()));
    case 7:
      return ConfigurationReply::Value(std::to_string(b.ProgramLabel1()));
    case 8:
      return ConfigurationReply::Value(std::to_string(b.ProgramLabel2()));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply BroadcastServiceConfiguration::Set(std::uint32_t item, ConfigurationPath,
                                                      std::string_view value,
                                                      const ConfigurationCaller&) {
  std::lock_guard lock(vbi_.Mutex());
  BroadcastServiceGenerator& b = vbi_.PageTransmission().BroadcastService();
  const auto number = ReadUnsigned(value);
  switch (item) {
    case 0:
      b.SetActive(EqualsIgnoringCase(value, "YES"));
      return ConfigurationReply::Complete();
    case 1:
    case 2: {
      if (!number || *number < BroadcastServiceGenerator::kShortestInterval) {
        return IllegalArgument();
      }
      const bool ok = item == 1 ? b.SetMinInterval(*number) : b.SetMaxInterval(*number);
      return ok ? ConfigurationReply::Complete() : IllegalArgument();
    }
    case 3:
      b.SetNetworkIdentification(static_cast<std::uint16_t>(number.value_or(0)));
      return ConfigurationReply::Complete();
    case 4:
      b.SetStatusDisplay(value);
      return ConfigurationReply::Complete();
    case 5: {
      std::string_view rest = value;
      const auto page = ReadUnsigned(rest, 16);
      std::size_t p = 0;
      while (p < rest.size() && rest[p] == ' ') ++p;
      while (p < rest.size() && rest[p] != ' ') ++p;
      std::uint16_t subcode = 0x3F7F;
      if (value.size() != 3) {
        subcode = static_cast<std::uint16_t>(ReadUnsigned(rest.substr(p), 16).value_or(0));
      }
      if (!page || !b.SetInitialPage(*page, subcode)) {
        return ConfigurationReply::Refused("Illegal page number");
      }
      return ConfigurationReply::Complete();
    }
    case 6: {
      if (EqualsIgnoringCase(value, kAutomaticTimeOffset)) {
        b.SetAutomaticTimeOffset();
        return ConfigurationReply::Complete();
      }
      const auto offset = ReadSigned(value);
      if (!b.SetTimeOffset(offset.value_or(0))) return IllegalArgument();
      return ConfigurationReply::Complete();
    }
    case 7:
      b.SetProgramLabel1(static_cast<std::uint16_t>(number.value_or(0)));
      return ConfigurationReply::Complete();
    case 8:
      b.SetProgramLabel2(static_cast<std::uint16_t>(number.value_or(0)));
      return ConfigurationReply::Complete();
    default:
      return ConfigurationReply::UnknownItem();
  }
}

}  // namespace pagora
