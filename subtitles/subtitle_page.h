// What a live subtitle on air is: a page with C6 (subtitle) and, when it replaces what
// was shown, C4 (erase page) in its header, the national option from the subtitle's
// language in C12-C14, and the rows as the workstation sent them (boxed, usually double
// height). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "subtitles/newfor_decoder.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

// The header's national option value (C12 in bit 0, C13 in bit 1, C14 in bit 2) of a
// Newfor country code: 0 English, 1 German/Dutch, 2 Swedish, 3 Italian, 4 French,
// 5 Spanish/Portuguese, 6 Czech/Slovak, 7 Arabic (the codes count C12 as the highest bit).
std::uint8_t NationalOptionOfCountry(std::uint8_t country);
// The country code of an ISO 639-2 language code (either form: "ger" or "deu"); nothing
// for a language without a national option of its own.
std::optional<std::uint8_t> CountryOfLanguage(std::string_view iso639);

// The ISO 639-2 code that stands for a country code's languages ("eng", "ger", ...).
std::string_view LanguageOfCountry(std::uint8_t country);

// The subtitle page: page number, national option, the rows (1 to 24) and C4 when
// `erase`. An empty row list gives the empty page that takes a subtitle off.
TTXTransmitPage MakeSubtitlePage(std::uint32_t page_number, std::uint8_t national_option,
                                 std::span<const NewforRow> rows, bool erase);

}  // namespace pagora
