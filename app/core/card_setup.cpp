#include "app/core/card_setup.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "inserter/t42_output.h"
#include "inserter/virtual_inserter_card.h"

namespace pagora {
namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

CardSetup ReadCardSetup(IniFile& ini) {
  CardSetup s;
  ini.Get("Card", "Device", s.device);
  std::string standard;
  if (ini.Get("VirtualCard", "Standard", standard)) s.card.ntsc = Upper(standard) == "NTSC";
  std::string clock;
  if (ini.Get("VirtualCard", "Clock", clock)) s.fast = Upper(clock) == "FAST";
  unsigned queue = static_cast<unsigned>(s.card.queue_fields);
  if (ini.Get("VirtualCard", "QueueFields", queue)) {
    s.card.queue_fields = std::clamp(queue, 1u, 50u);
  }
  ini.Get("VirtualCard", "T42Output", s.t42_output);
  ini.Get("VirtualCard", "TSOutput", s.ts_output);
  std::string page;
  if (ini.Get("VirtualCard", "TSInitialPage", page)) {
    const unsigned long value = std::strtoul(page.c_str(), nullptr, 16);
    if (value >= 0x100 && value <= 0x8FF) s.ts.initial_page = static_cast<std::uint16_t>(value);
  }
  ini.Get("VirtualCard", "TSLanguage", s.ts.language);
  return s;
}

CardDeviceOpener MakeCardDeviceOpener(const CardSetup& setup, std::ostream& console) {
  return [setup, &console](const std::string&) {
    if (Upper(setup.device) != "VIRTUAL") return OpenDeviceNode(setup.device);
    auto card = std::make_unique<VirtualInserterCard>(setup.card, setup.fast);
    std::string error;
    if (!setup.t42_output.empty()) {
      if (auto sink = OpenByteSink(setup.t42_output, error)) {
        card->AddOutput(std::make_unique<T42Output>(std::move(sink)));
        console << "Virtual card: T42 output to " << setup.t42_output << "\n";
      } else {
        console << "Virtual card: " << error << "\n";
      }
    }
    if (!setup.ts_output.empty()) {
      if (auto sink = OpenByteSink(setup.ts_output, error)) {
        card->AddOutput(std::make_unique<TsOutput>(std::move(sink), setup.ts));
        console << "Virtual card: MPEG-TS output to " << setup.ts_output << "\n";
      } else {
        console << "Virtual card: " << error << "\n";
      }
    }
    DeviceOpenResult result;
    result.device = std::move(card);
    return result;
  };
}

}  // namespace pagora
