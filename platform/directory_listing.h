// Listing the names in a directory that match a pattern, as the repository reads its
// "Page???.ttx" files at start-up. Any thread may call it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pagora {

enum class MatchCase {
  kExact,       // byte for byte, as Linux file names are
  kIgnoreCase,  // ASCII letters in either case, as the Win32 directory search matched
};

// Whether name matches pattern: "?" stands for any one character, "*" for any run of
// characters (also none); every other character stands for itself.
bool MatchesPattern(std::string_view name, std::string_view pattern,
                    MatchCase match_case = MatchCase::kExact);

// Lists the directory part of pattern_path (everything up to the last "/"; the current
// directory when there is none) and appends to names, in the order the file system
// gives them, the names (without the directory) that match the rest. "." and ".." are
// left out; subdirectories that match are listed too. False when the directory cannot
// be read; error_number (when given) then receives the errno (ENOENT: missing,
// ENOTDIR: not a directory, EACCES: no permission).
bool ListDirectory(std::string_view pattern_path, std::vector<std::string>& names,
                   MatchCase match_case = MatchCase::kExact, int* error_number = nullptr);

}  // namespace pagora
