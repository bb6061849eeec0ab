// What the configuration fuzz target does with one input, shared with the unit test that
// replays the committed seeds: every line of the input is one command, run on a fresh
// tree over a test carousel whose pagorad.ini lives in a scratch directory. A broken
// invariant aborts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "access/configuration_items.h"
#include "access/configuration_rig.h"
#include "base/ini_file.h"
#include "base/text.h"
#include "platform/scratch_directory.h"

namespace pagora::fuzz {

inline void CheckConfiguration(bool condition, const char* what, std::string_view command) {
  if (!condition) {
    std::fprintf(stderr, "configuration invariant broken: %s\ncommand: %.*s\n", what,
                 static_cast<int>(command.size()), command.data());
    std::abort();
  }
}

// The value of the last key of that section and name in the file, names compared
// without regard to letter case, as the start-up replay would apply it; false when none.
inline bool StoredValue(const IniFile& ini, std::string_view section, std::string_view key,
                        std::string& value) {
  bool in_section = false;
  bool found = false;
  for (const IniEntry& entry : ini.entries()) {
    if (entry.kind == IniEntryKind::kSection) in_section = EqualsIgnoringCase(entry.name, section);
    if (entry.kind == IniEntryKind::kKey && in_section && EqualsIgnoringCase(entry.name, key)) {
      value = entry.value;
      found = true;
    }
  }
  return found;
}

inline void ConfigurationCommands(std::span<const std::uint8_t> data) {
  constexpr std::size_t kMaxCommands = 48;
  constexpr std::size_t kMaxReply = 64 * 1024;
  static const std::string kInitialFile =
      "[System]\nmsSleep=5\n[Repository]\nPath=repository\nBackup Method=On Changes\n";

  ScratchDirectory dir;
  if (!dir.valid()) return;
  const std::string file = dir / "pagorad.ini";
  dir.WriteFile("pagorad.ini", kInitialFile);
  testing::ConfigurationRig rig;
  rig.tree->LoadStoredValues(file);

  const std::string_view input(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t start = 0;
  for (std::size_t n = 0; n < kMaxCommands && start <= input.size(); ++n) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view command = input.substr(start, end - start);
    start = end + 1;

    const std::size_t users_before = rig.users.size();
    const ConfigurationReply reply = rig.tree->Run(command, nullptr);
    CheckConfiguration(reply.text.size() <= kMaxReply, "reply without bound", command);
    const std::string masked = rig.tree->MaskedCommandText(command);
    CheckConfiguration(masked.size() <= command.size() + 16, "masked text grew", command);
    // Nobody gets a user without a name, which would end the list of users.
    for (std::size_t i = users_before; i < rig.users.size(); ++i) {
      CheckConfiguration(!rig.users.UserNameAt(i).empty(), "user without a name", command);
    }

    const auto parsed = ConfigCommand::Parse(command);
    if (!parsed || parsed->code != ConfigCommandCode::kSet || !reply.IsComplete()) continue;
    // The value now in the file reads back as the value the item gives.
    const ConfigurationItems& items = ConfigurationItems::Get();
    const auto found = items.Find(parsed->path);
    CheckConfiguration(found.entry != ConfigurationItems::kNoEntry, "set without item", command);
    if (items.Entry(found.entry).IsHidden()) continue;
    std::string get = "GET ";
    for (std::size_t i = 0; i < parsed->path.size(); ++i) {
      if (i != 0) get += '.';
      get += parsed->path[i];
    }
    const std::string value = rig.Run(get);
    if (value == "N/A") continue;  // the backup interval outside the "Interval" method
    // A text file holds no line ends in a value and no white space at its ends: such a
    // value is reported and not written.
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    if (!value.empty() &&
        (std::string_view(" \t").find(value.front()) != std::string_view::npos ||
         std::string_view(" \t\v\f").find(value.back()) != std::string_view::npos)) {
      continue;
    }
    IniFile ini;
    IniError error;
    CheckConfiguration(ini.Load(file, error), "file unreadable after a set", command);
    std::string stored;
    if (!StoredValue(ini, items.SectionOf(found, parsed->path), parsed->path.back(), stored)) {
      continue;  // a name the file cannot hold: reported, not written
    }
    CheckConfiguration(stored == value, "stored value differs from the item's value", command);
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  CheckConfiguration(!ec && size <= kInitialFile.size() + 64 * input.size() + 4096,
                     "configuration file grew without bound", input.substr(0, 64));
  CheckConfiguration(rig.users.size() <= 2 + kMaxCommands, "users without bound",
                     input.substr(0, 64));
}

}  // namespace pagora::fuzz
