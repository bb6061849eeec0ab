#include "app/core/inserter_app.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pagora {
namespace {

// The command line, through the program's entry point: each switch with what it prints
// on which stream and the exit code.
TEST(InserterAppTest, Switches) {
  struct Case {
    std::string option;
    int exit_code;
    std::string console;  // the start of standard output's text
    std::string errors;   // the start of standard error's text
  };
  const Case cases[] = {
      {"-h", 0, "Usage: pagorad [-h | --help]\n", ""},
      {"--help", 0, "Usage: pagorad [-h | --help]\n", ""},
      {"-x", 1, "", "Invalid switch -x\nUsage: pagorad [-h | --help]\n"},
      {"-i", 1, "", "Invalid switch -i\nUsage: pagorad [-h | --help]\n"},  // case-sensitive
      {"-I", 1, "Failed to install Pagora as a NT service\n", ""},
      {"-U", 1, "Could not uninstall Pagora as a NT service\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    InserterApp app;
    app.SetProgramDirectory("/opt/pagora/");
    ScriptedKeys keys;
    std::ostringstream console;
    std::ostringstream errors;
    app.SetConsole(keys, console, errors);
    std::string name = "pagorad";
    std::string option = c.option;
    char* argv[] = {name.data(), option.data(), nullptr};
    EXPECT_EQ(ServiceApplication::Main(2, argv), c.exit_code);
    EXPECT_EQ(console.str().rfind(c.console, 0), 0u) << console.str();
    EXPECT_EQ(errors.str().rfind(c.errors, 0), 0u) << errors.str();
    if (c.console.empty()) {
      EXPECT_EQ(console.str(), "");
    }
    if (c.errors.empty()) {
      EXPECT_EQ(errors.str(), "");
    }
  }
}

TEST(InserterAppTest, UsageNamesWhatWorksHere) {
  InserterApp app;
  app.SetProgramDirectory("/opt/pagora/");
  const std::string usage = app.Usage();
  EXPECT_NE(usage.find("pagorad.ini of its program directory,\n  /opt/pagora/\n"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("SIGTERM"), std::string::npos);
  EXPECT_NE(usage.find("-I and -U (install or remove a\nWindows service) are not available"),
            std::string::npos);
  EXPECT_EQ(usage.find("[[-I]|[-U]]"), std::string::npos);
}

}  // namespace
}  // namespace pagora
