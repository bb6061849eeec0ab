// The page file form: the 19-byte banner "ORLEX Teletext V1.0" followed directly by one
// BER-encoded page object. Files are written as type 4 (page set with timing) and read
// as any of the four page object types; bytes after the object are not read. Pure
// functions over bytes and streams; the repository opens, names and replaces the files.
// Any thread, one call per set at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "teletext/multi_ttx_transmit_page.h"

namespace pagora {

inline constexpr std::string_view kTTXPageFileBanner = "ORLEX Teletext V1.0";

// A file bigger than this is not read (far above the largest page set).
inline constexpr std::size_t kTTXPageFileMaxSize = 64u << 20;

// The banner and the set as a type-4 object.
std::vector<std::uint8_t> TTXEncodePageFile(const MultiTTXTransmitPage& set);
// Writes the banner and the set; false when the stream reports an error.
bool TTXWritePageSet(std::ostream& out, const MultiTTXTransmitPage& set);

// Checks the banner and decodes one page object into `set`:
//   type 4: `set` becomes a copy of the decoded set with its timings and attributes;
//   type 2: `set` is assigned the decoded subpages (default attributes, timings -1);
//   type 3: the decoded page is appended to `set` with its attributes;
//   type 1: the decoded page is appended to `set` with default attributes.
// False, with `set` unchanged, for a wrong banner or no decodable page object.
bool TTXDecodePageFile(std::span<const std::uint8_t> bytes, MultiTTXTransmitPage& set);
// The same, reading the stream to its end (at most kTTXPageFileMaxSize bytes).
bool TTXReadPageSet(std::istream& in, MultiTTXTransmitPage& set);

}  // namespace pagora
