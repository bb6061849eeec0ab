#include "platform/directory_listing.h"

#include <dirent.h>

#include <cerrno>

#include <cstring>

namespace pagora {
namespace {

char Fold(char c, MatchCase match_case) {
  if (match_case == MatchCase::kIgnoreCase && c >= 'A' && c <= 'Z') {
    return static_cast<char>(c - 'A' + 'a');
  }
  return c;
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern, MatchCase match_case) {
  // Greedy matching with one back-track point: the last "*" seen is retried with one
  // more character each time the rest fails. Linear in practice, never exponential.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || Fold(pattern[p], match_case) == Fold(name[n], match_case))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool ListDirectory(std::string_view pattern_path, std::vector<std::string>& names,
                   MatchCase match_case, int* error_number) {
  const std::size_t slash = pattern_path.rfind('/');
  std::string directory;
  std::string_view pattern = pattern_path;
  if (slash == std::string_view::npos) {
    directory = ".";
  } else {
    directory = std::string(pattern_path.substr(0, slash == 0 ? 1 : slash));
    pattern = pattern_path.substr(slash + 1);
  }
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) {
    if (error_number != nullptr) *error_number = errno;
    return false;
  }
  while (const dirent* entry = readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (MatchesPattern(entry->d_name, pattern, match_case)) names.emplace_back(entry->d_name);
  }
  closedir(stream);
  return true;
}

}  // namespace pagora
