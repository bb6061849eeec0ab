// The result record of loading and saving a configuration file: category 100 and
// a code, both 0 when there is no error. Callers show it as "category.code" (for
// example "100.1002") in the configuration-file messages. Plain value type; any
// thread may use its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace pagora {

struct IniError {
  static constexpr std::uint16_t kCategory = 100;

  // The file (main file, included file or save target) cannot be opened, read or,
  // when saving, written whole.
  static constexpr std::uint16_t kCannotOpen = 1000;
  // A "#" line that is not an include directive, an include directive without a
  // file name, a "[" line without "]", or a key line without "=".
  static constexpr std::uint16_t kSyntax = 1002;
  // An include directive while 10 files are already open.
  static constexpr std::uint16_t kIncludeTooDeep = 1005;
  // A continuation line that does not follow a key with a non-empty value.
  static constexpr std::uint16_t kBadContinuation = 1006;
  // The main file or an included one is a FIFO, a device, a folder or any other
  // thing that is not a regular file (such a thing would block or never end).
  static constexpr std::uint16_t kNotRegularFile = 1007;
  // The files of one load hold more than IniFile::kMaxLoadBytes bytes together.
  static constexpr std::uint16_t kTooLarge = 1008;

  std::uint16_t category = 0;
  std::uint16_t code = 0;
  // Where a load failed: the file being read (the main file or an included one, as
  // opened) and its line, 1-based. A failing include directive is reported at the
  // directive; a file that cannot be opened at all has line 0. Empty and 0 for a save.
  std::string file;
  std::uint32_t line = 0;
  // errno of a failed open or read (code 1000), e.g. ENOENT for a missing file; 0
  // otherwise.
  int system_error = 0;

  bool ok() const { return code == 0; }
  void Clear() {
    category = code = 0;
    file.clear();
    line = 0;
    system_error = 0;
  }
  void Set(std::uint16_t error_code) {
    category = kCategory;
    code = error_code;
  }

  // "category.code" in decimal, e.g. "100.1000"; "0.0" when there is no error.
  std::string ToString() const { return std::to_string(category) + "." + std::to_string(code); }

  // What a person reads in a log: the system's reason when there is one ("No space
  // left on device"), else the code's text, then the category and code in brackets,
  // e.g. "No space left on device (100.1000)".
  std::string Described() const {
    const std::string reason =
        system_error != 0 ? std::generic_category().message(system_error) : std::string(Text());
    return reason + " (" + ToString() + ")";
  }

  // A fixed English text for the code, for the console and for tests.
  std::string_view Text() const {
    switch (code) {
      case 0:
        return "No error";
      case kCannotOpen:
        return "Cannot open file";
      case kSyntax:
        return "Syntax error";
      case kIncludeTooDeep:
        return "Include files nested too deeply";
      case kBadContinuation:
        return "Continuation line without a value to continue";
      case kNotRegularFile:
        return "Not a regular file";
      case kTooLarge:
        return "File too large";
      default:
        return "Unknown error";
    }
  }

  friend bool operator==(const IniError&, const IniError&) = default;
};

}  // namespace pagora
