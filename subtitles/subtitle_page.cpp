#include "subtitles/subtitle_page.h"

#include "base/text.h"

#include <array>
#include <string>

namespace pagora {

std::uint8_t NationalOptionOfCountry(std::uint8_t country) {
  const unsigned c12 = (country >> 2) & 1u, c13 = (country >> 1) & 1u, c14 = country & 1u;
  return static_cast<std::uint8_t>(c12 | c13 << 1 | c14 << 2);
}

std::optional<std::uint8_t> CountryOfLanguage(std::string_view iso639) {
  struct Entry {
    std::string_view code;
    std::uint8_t country;
  };
  static constexpr std::array<Entry, 18> kLanguages = {{
      {"eng", 0}, {"ger", 1}, {"deu", 1}, {"dut", 1}, {"nld", 1}, {"swe", 2},
      {"fin", 2}, {"hun", 2}, {"ita", 3}, {"fre", 4}, {"fra", 4}, {"spa", 5},
      {"por", 5}, {"cze", 6}, {"ces", 6}, {"slo", 6}, {"slk", 6}, {"ara", 7},
  }};
  const std::string lower = LowerCase(iso639);
  for (const Entry& e : kLanguages) {
    if (e.code == lower) return e.country;
  }
  return std::nullopt;
}

std::string_view LanguageOfCountry(std::uint8_t country) {
  static constexpr std::array<std::string_view, 8> kCodes = {"eng", "ger", "swe", "ita",
                                                             "fre", "spa", "cze", "ara"};
  return kCodes[country & 7u];
}

TTXTransmitPage MakeSubtitlePage(std::uint32_t page_number, std::uint8_t national_option,
                                 std::span<const NewforRow> rows, bool erase) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetSubcode(0);
  page.SetBit(ControlBit::kSubtitle, true);
  page.SetBit(ControlBit::kErasePage, erase);
  page.SetNationalOption(national_option);
  page.SetParity(ParityState::kOddParity);
  for (const NewforRow& row : rows) {
    page.SetPacket(row.row, std::span<const std::uint8_t, kPacketDataSize>(row.data));
  }
  return page;
}

}  // namespace pagora
