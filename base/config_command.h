// One configuration command as a client or the configuration file sends it, parsed:
// the keyword, the path of item names, the index after ":" and the value after "=".
// Parsing is a pure function over the text; the configuration tree runs the result.
// Any thread; a ConfigCommand is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

enum class ConfigCommandCode : std::uint8_t {
  kGet = 1,
  kSet = 2,
  kItem = 3,
  kAdd = 4,
  kRemove = 5,
  kDescr = 6,
  kDefault = 7,
  kChoice = 8,
  kType = 9,
  kGroup = 10,
};

struct ConfigCommand {
  ConfigCommandCode code = ConfigCommandCode::kGet;
  std::vector<std::string> path;  // at least one element after a successful parse
  std::int32_t index = 0;         // after ":", 0 when none
  std::string value;              // after "=", empty when none
  bool has_value = false;         // the text held "=" (a value, perhaps empty, was given)

  // The keyword in capitals ("GET", "SET", ...).
  static std::string_view Keyword(ConfigCommandCode code);

  // Reads a command line: blanks, a keyword in any letter case followed by a blank, then
  // the path elements separated by "." (each without white space at its end), ended by
  // the end of the text, ":" and a decimal index, or "=" and the value (without blanks
  // before it and white space after it; it may hold ".", ":" and "="). Nothing when no
  // keyword matches or the text ends right after the keyword.
  static std::optional<ConfigCommand> Parse(std::string_view text);

  // The text form used in log texts: keyword, blank, path joined by ".", then "=" and
  // the value for SET (the value replaced by `shown_value` when one is given), ":" and
  // the index for ITEM and CHOICE.
  std::string Text(std::optional<std::string_view> shown_value = std::nullopt) const;

  bool operator==(const ConfigCommand&) const = default;
};

}  // namespace pagora
