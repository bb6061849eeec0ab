#include "teletext/enhanced_packet_handler.h"

#include <utility>

namespace pagora {

EnhancedPacketHandler::EnhancedPacketHandler(std::string name, bool share_page_lines,
                                             Sequence lines)
    : name_(std::move(name)), share_page_lines_(share_page_lines), lines_(std::move(lines)) {}

std::optional<std::string> EnhancedPacketHandler::GetConfigValue(int /*item*/) const {
  return std::nullopt;
}

bool EnhancedPacketHandler::SetConfigValue(int /*item*/, std::string_view /*value*/) {
  return false;
}

RateCounter& EnhancedPacketHandler::AllSentCounter() {
  static RateCounter counter(60000);
  return counter;
}

}  // namespace pagora
