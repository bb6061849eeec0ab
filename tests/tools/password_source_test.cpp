/*
 * Checks where pagoctl takes a password from, for the logon and for a new user, with a scratch
 * file, a fake environment and a fake prompt. Each table row sets up the sources, calls the
 * resolver once and compares the result and the use of the prompt. The first source present
 * decides, even when it fails or holds an empty text; later ones are not tried. The two resolvers
 * differ in what they accept: a logon password may be empty, a new one may not.
 */
#include "tools/pagoctl/password_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

struct PasswordCase {
  const char* name;
  const char* file_content;  // nullptr: no --password-file; "<missing>": a file that is not there
  // nullopt is an unset variable, an empty string one that is set but empty; the table keeps the
  // two apart.
  std::optional<std::string> environment;
  std::optional<std::string> typed;  // what the prompt gets; nullopt: no terminal
  bool ok;
  std::string password;
  bool prompted;
};

TEST(PasswordSourceTest, FileThenEnvironmentThenPrompt) {
  const PasswordCase cases[] = {
      {"file", "from file\n", std::nullopt, std::nullopt, true, "from file", false},
      {"file with CRLF", "dos\r\nsecond line\r\n", std::nullopt, std::nullopt, true, "dos", false},
      {"file without line end", "bare", std::nullopt, std::nullopt, true, "bare", false},
      {"empty file: empty password", "", std::nullopt, std::nullopt, true, "", false},
      {"file before environment", "file\n", "env", "typed", true, "file", false},
      {"missing file is an error", "<missing>", "env", "typed", false, "", false},
      {"environment", nullptr, "env pw", "typed", true, "env pw", false},
      {"empty environment value", nullptr, "", "typed", true, "", false},
      {"prompt", nullptr, std::nullopt, "typed", true, "typed", true},
      {"no terminal", nullptr, std::nullopt, std::nullopt, false, "", true},
  };
  for (const PasswordCase& c : cases) {
    ScratchDirectory dir;
    std::string file;
    if (c.file_content != nullptr) {
      // The path is passed even for the missing file, so the resolver meets an option whose file
      // cannot be opened. An empty path means the option was not given.
      file = dir / "pw";
      if (std::string(c.file_content) != "<missing>") dir.WriteFile("pw", c.file_content);
    }
    bool prompted = false;
    std::string prompt_text;
    PasswordSources sources;
    sources.environment = [&](const char* name) -> std::optional<std::string> {
      EXPECT_STREQ(name, "PAGORA_PASSWORD");
      return c.environment;
    };
    sources.prompt = [&](std::string_view prompt, std::string& out) {
      prompted = true;
      prompt_text = prompt;
      // prompted is already set here, so a row without a terminal still counts as having asked.
      if (!c.typed) return false;
      out = *c.typed;
      return true;
    };
    const PasswordResult result = ResolvePassword(file, "editor", sources);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.password, c.password) << c.name;
    EXPECT_EQ(prompted, c.prompted) << c.name;
    if (prompted) {
      EXPECT_NE(prompt_text.find("editor"), std::string::npos) << c.name;
    }
    if (!c.ok) {
      EXPECT_FALSE(result.error.empty()) << c.name;
    }
  }
}

// The new user's password has sources of its own: the logon password must never become
// it. Typed at the prompt, it is asked twice.
TEST(PasswordSourceTest, NewPasswordSources) {
  struct Case {
    const char* name;
    const char* file_content;  // nullptr: no --new-password-file
    std::optional<std::string> environment;
    std::vector<std::string> typed;  // one answer per prompt; none: no terminal
    bool ok;
    std::string password;
    int prompts;
  };
  // Empty text, a blank at the end and a tab at the start are refused without falling back to a
  // prompt, while a blank inside is kept: "p w" passes, "pw " does not.
  const Case cases[] = {
      {"file", "from file\r\n", "env", {}, true, "from file", 0},
      {"environment", nullptr, "env pw", {"typed"}, true, "env pw", 0},
      {"typed twice", nullptr, std::nullopt, {"typed", "typed"}, true, "typed", 2},
      {"typed differently", nullptr, std::nullopt, {"typed", "typo"}, false, "", 2},
      {"no terminal", nullptr, std::nullopt, {}, false, "", 1},
      {"empty file", "", std::nullopt, {}, false, "", 0},
      {"empty environment value", nullptr, "", {}, false, "", 0},
      {"blank at the end", nullptr, "pw ", {}, false, "", 0},
      {"tab at the start", nullptr, "\tpw", {}, false, "", 0},
      {"blank inside", nullptr, "p w", {}, true, "p w", 0},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    std::string file;
    if (c.file_content != nullptr) {
      file = dir / "new";
      dir.WriteFile("new", c.file_content);
    }
    int prompts = 0;
    PasswordSources sources;
    sources.environment = [&](const char* name) -> std::optional<std::string> {
      // Offered on purpose: if the resolver fell back to this variable, the wrong password or an
      // unexpected ok would show it.
      if (std::string(name) == "PAGORA_PASSWORD") return "logon password";
      EXPECT_STREQ(name, "PAGORA_NEW_PASSWORD");
      return c.environment;
    };
    sources.prompt = [&](std::string_view prompt, std::string& out) {
      if (prompts == 0) {
        EXPECT_NE(prompt.find("Editor"), std::string_view::npos) << c.name;
      }
      if (static_cast<std::size_t>(prompts) >= c.typed.size()) {
        // A failed prompt is counted too, which is why the row without a terminal expects 1.
        ++prompts;
        return false;
      }
      // The count before the increment is the index, so the first prompt reads typed[0] and leaves
      // prompts at 1.
      out = c.typed[static_cast<std::size_t>(prompts++)];
      return true;
    };
    const PasswordResult result = ResolveNewPassword(file, "Editor", sources);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.password, c.password) << c.name;
    EXPECT_EQ(prompts, c.prompts) << c.name;
    if (!c.ok) {
      EXPECT_FALSE(result.error.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace pagora
