// What the configuration-file fuzz target does with one input, shared with the unit
// test that replays its seeds and regressions. The input is the text of a file; the
// file is parsed from memory (an include directive is then a syntax error, so no
// other file is ever opened).
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "base/ini_file.h"
#include "fuzz/fuzz_check.h"

namespace pagora::fuzz {

namespace ini_detail {

inline bool SameEntries(const IniFile& a, const IniFile& b) {
  if (a.entries().size() != b.entries().size()) return false;
  for (std::size_t i = 0; i < a.entries().size(); ++i) {
    const IniEntry& x = a.entries()[i];
    const IniEntry& y = b.entries()[i];
    if (x.kind != y.kind || x.name != y.name || x.value != y.value) return false;
  }
  return true;
}

inline bool LinesFit(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > IniFile::kMaxLineLength) return false;
  }
  return true;
}

// Saves and reloads; the reloaded file holds the same entries.
inline IniFile SaveAndReload(const IniFile& ini) {
  const std::string saved = ini.ToText();
  Check(LinesFit(saved), "saved lines fit the line cut");
  IniFile again;
  IniError error;
  Check(again.LoadText(saved, "saved.ini", error), "a saved file loads");
  Check(SameEntries(ini, again), "load, save, reload keeps every entry");
  return again;
}

}  // namespace ini_detail

// Oracles: a file that loads saves and reloads to the same entries; a failure names
// its line and leaves the object alone; a Set that is accepted reads back as itself,
// before and after a save. The Set's section, key and value are the parts of the
// input's last line split at bytes 0x01 (so that seeds stay readable files).
inline void IniText(std::span<const std::uint8_t> input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  IniFile ini;
  IniError error;
  if (ini.LoadText(text, "fuzz.ini", error)) {
    Check(error.ok(), "success clears the error");
    ini = ini_detail::SaveAndReload(ini);
  } else {
    Check(!error.ok() && error.file == "fuzz.ini" && error.line >= 1, "a failure names its line");
    Check(ini.entries().empty(), "a failed load leaves the object alone");
  }

  const std::size_t last_line = text.rfind('\n');
  const std::string_view request =
      last_line == std::string_view::npos ? text : text.substr(last_line + 1);
  const std::size_t first_cut = request.find('\x01');
  if (first_cut == std::string_view::npos) return;
  const std::size_t second_cut = request.find('\x01', first_cut + 1);
  if (second_cut == std::string_view::npos) return;
  const std::string section(request.substr(0, first_cut));
  const std::string key(request.substr(first_cut + 1, second_cut - first_cut - 1));
  const std::string value(request.substr(second_cut + 1));
  const bool append = !value.empty() && value.front() == '+';
  std::string before;
  const bool existed = ini.Get(section, key, before);
  if (!ini.Set(section, key, value, append)) return;
  const std::string expected = append && existed ? before + value : value;
  std::string read;
  Check(ini.Get(section, key, read) && read == expected, "an accepted Set reads back");
  IniFile again = ini_detail::SaveAndReload(ini);
  read.clear();
  Check(again.Get(section, key, read) && read == expected, "an accepted Set survives a save");
}

}  // namespace pagora::fuzz
