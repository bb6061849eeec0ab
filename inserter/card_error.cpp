#include "inserter/card_error.h"

#include <array>
#include <utility>

namespace pagora {

int CardErrorFromDriverResult(std::uint32_t result) {
  static constexpr std::array<int, 10> kMap = {0, 98, 3, 1, 2, 14, 5, 4, 27, 97};
  return result < kMap.size() ? kMap[result] : kCardInternalError;
}

std::string_view CardErrorText(int error) {
  static constexpr std::array<std::string_view, 28> kTexts = {
      "",
      "Device not present",
      "Device in use",
      "Not available",
      "No I2C acknowledge",
      "Timeout error",
      "Illegal gain",
      "Illegal acquisition circuit",
      "Illegal RF input",
      "Illegal frequency",
      "Illegal polarisation",
      "Illegal TV system",
      "Illegal IRQ",
      "IRQ in use",
      "IRQ allocation failed",
      "IRQ not allocated",
      "CRC failure",
      "Illegal function",
      "Invalid handle",
      "Illegal pointer",
      "Illegal buffer size",
      "Memory allocation failed",
      "VxD not present",
      "Illegal VxD version",
      "Invalid chip response",
      "PnP Configuration Manager VxD not present",
      "Out of resources",
      "Busy",
  };
  if (error >= 0 && static_cast<std::size_t>(error) < kTexts.size()) {
    return kTexts[static_cast<std::size_t>(error)];
  }
  switch (error) {
    case 97:
      return "Hardware error";
    case 98:
      return "Parameter error";
    case 99:
      return "Internal error";
    default:
      return "Unknown internal error";
  }
}

}  // namespace pagora
