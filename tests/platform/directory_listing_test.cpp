#include "platform/directory_listing.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

struct PatternCase {
  const char* name;
  const char* pattern;
  MatchCase match_case;
  bool matches;
};

TEST(DirectoryListingTest, MatchesPatterns) {
  const PatternCase cases[] = {
      {"Page1a0.ttx", "Page???.ttx", MatchCase::kExact, true},
      {"Page1a.ttx", "Page???.ttx", MatchCase::kExact, false},  // "?" is exactly one
      {"Page1a00.ttx", "Page???.ttx", MatchCase::kExact, false},
      {"Page1a0.ttx~", "Page???.ttx", MatchCase::kExact, false},
      {"page1a0.ttx", "Page???.ttx", MatchCase::kExact, false},
      {"PAGE1A0.TTX", "Page???.ttx", MatchCase::kIgnoreCase, true},
      {"Page1a0.ttx", "PAGE???.TTX", MatchCase::kIgnoreCase, true},
      {"", "", MatchCase::kExact, true},
      {"", "?", MatchCase::kExact, false},
      {"", "*", MatchCase::kExact, true},
      {"log.txt", "*", MatchCase::kExact, true},
      {"abcab", "*ab", MatchCase::kExact, true},
      {"aXbYc", "a*b*c", MatchCase::kExact, true},
      {"aXbYcd", "a*b*c", MatchCase::kExact, false},
      {"x.ttxx", "*.ttx", MatchCase::kExact, false},
      {"Page1a0.ttx", "Page*.t?x", MatchCase::kExact, true},
      // Backtracking stays linear: this would take ages with naive recursion.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*c", MatchCase::kExact,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.name, c.pattern, c.match_case), c.matches)
        << '"' << c.name << "\" against \"" << c.pattern << '"';
  }
}

TEST(DirectoryListingTest, ListsTheMatchingNamesOfTheDirectory) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  for (const char* name :
       {"Page100.ttx", "Page1a0.ttx", "Page10.ttx", "Page1000.ttx", "PAGE200.TTX", "log.txt"}) {
    dir.WriteFile(name, "x");
  }
  std::filesystem::create_directory(dir / "Page2b0.ttx");

  std::vector<std::string> names = {"kept"};
  ASSERT_TRUE(ListDirectory(dir / "Page???.ttx", names));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "kept");  // appended to, not replaced
  names.erase(names.begin());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Page100.ttx", "Page1a0.ttx", "Page2b0.ttx"}));

  names.clear();
  ASSERT_TRUE(ListDirectory(dir / "Page???.ttx", names, MatchCase::kIgnoreCase));
  EXPECT_EQ(names.size(), 4u);

  names.clear();
  ASSERT_TRUE(ListDirectory(dir / "*", names));
  EXPECT_EQ(names.size(), 7u);  // no "." and ".."
}

TEST(DirectoryListingTest, MissingDirectoryFails) {
  ScratchDirectory dir;
  ASSERT_TRUE(dir.valid());
  std::vector<std::string> names;
  int error_number = 0;
  EXPECT_FALSE(ListDirectory(dir / "missing/Page???.ttx", names, MatchCase::kExact, &error_number));
  EXPECT_EQ(error_number, ENOENT);
  EXPECT_TRUE(names.empty());
  dir.WriteFile("plain", "x");
  EXPECT_FALSE(ListDirectory(dir / "plain/Page???.ttx", names, MatchCase::kExact, &error_number));
  EXPECT_EQ(error_number, ENOTDIR);
  // An empty but existing directory is no failure.
  EXPECT_TRUE(ListDirectory(dir / "Page???.ttx", names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace pagora
