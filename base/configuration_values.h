// How configuration item values are read from and written as texts: YES/NO, unsigned
// and signed decimal and hexadecimal numbers (read up to the first character that does
// not fit, as the C library's conversions read them), reals, and the written forms of
// rates. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagora::config_value {

// True for "yes" or "true" in any letter case, blanks at both ends ignored.
bool ReadYesNo(std::string_view text);
std::string YesNo(bool value);

// White space, an optional "+", digits of the radix (10 or 16); nothing when no digit
// follows. Saturates at the 32-bit maximum.
std::optional<std::uint32_t> ReadUnsigned(std::string_view text, int radix = 10);
// White space, an optional sign, decimal digits; saturates at the 32-bit range.
std::optional<std::int32_t> ReadSigned(std::string_view text);
// A real as the C library reads it; 0 for a text that does not start with one.
double ReadReal(std::string_view text);

// At most 6 significant digits, no trailing zeros ("80", "33.3333", "1e+07").
std::string RealText(double value);
// Fixed notation with that many decimals.
std::string FixedText(double value, int decimals);
// Lowercase hexadecimal without leading zeros.
std::string HexText(std::uint32_t value);

}  // namespace pagora::config_value
