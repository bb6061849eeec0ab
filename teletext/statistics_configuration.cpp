#include "teletext/statistics_configuration.h"

#include <mutex>
#include <string>

#include "base/configuration_values.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/vbi_manager.h"

namespace pagora {

using config_value::FixedText;
using config_value::RealText;

ConfigurationReply StatisticsConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  if (item == 0) return ConfigurationReply::Value(vbi_.LinesInUse().Print());
  std::lock_guard lock(vbi_.Mutex());
  TransmissionStatistics& s = vbi_.Statistics();
  switch (item) {
    case 1:
      return ConfigurationReply::Value(std::to_string(s.total_slots.Total()));
    case 2:
      return ConfigurationReply::Value(FixedText(s.total_slots.Rate(), 1));
    case 3:
      return ConfigurationReply::Value(std::to_string(s.blank_slots.Total()));
    case 4:
      return ConfigurationReply::Value(RealText(s.blank_slots.Rate()));
    case 5:
      return ConfigurationReply::Value(FixedText(s.page_packets.Rate(), 1));
    case 6:
      return ConfigurationReply::Value(FixedText(s.filler_packets.Rate(), 1));
    case 7:
      return ConfigurationReply::Value(FixedText(s.pages.Rate(), 2));
    case 8:
      return ConfigurationReply::Value(FixedText(s.interrupted_pages.Rate(), 2));
    case 9:
      return ConfigurationReply::Value(FixedText(s.out_of_sequence_pages.Rate(), 2));
    case 10:
      return ConfigurationReply::Value(FixedText(s.broadcast_service_packets.Rate(), 2));
    case 11:
      return ConfigurationReply::Value(FixedText(s.broadcast_service_forced.Rate(), 2));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply ExternalStatisticsConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  std::lock_guard lock(vbi_.Mutex());
  RateCounter& all = EnhancedPacketHandler::AllSentCounter();
  RateCounter& shared = vbi_.Statistics().raw_packets_on_page_lines;
  switch (item) {
    case 0:
      return ConfigurationReply::Value(std::to_string(all.Total()));
    case 1:
      return ConfigurationReply::Value(FixedText(all.Rate(), 2));
    case 2:
      return ConfigurationReply::Value(std::to_string(shared.Total()));
    case 3:
      return ConfigurationReply::Value(FixedText(shared.Rate(), 2));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

}  // namespace pagora
