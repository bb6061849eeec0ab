#include "app/core/inserter_app.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace pagora {
namespace {

// The command line, through the program's entry point: each switch with what it prints
// on which stream and the exit code.
TEST(InserterAppTest, Switches) {
  struct Case {
    std::vector<std::string> options;
    int exit_code;
    std::string console;  // the start of standard output's text
    std::string errors;   // the start of standard error's text
  };
  const std::string usage = "Usage: pagorad [-c FILE] [-I | -U]\n";
  const Case cases[] = {
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, "Pagorad v", ""},
      {{"-x"}, 2, "", "Invalid switch -x\n" + usage},
      {{"-i"}, 2, "", "Invalid switch -i\n" + usage},  // case-sensitive
      {{"-c"}, 2, "", "Invalid switch -c\n" + usage},  // without its file
      {{"-I", "-U"}, 2, "", "Invalid switch -U\n" + usage},
      {{"-I"}, 0, "Pagora successfully installed as a systemd service\n", ""},
      {{"-I"}, 1, "Failed to install Pagora as a systemd service\n", ""},  // installed already
      {{"-U"}, 0, "Pagora uninstalled as a systemd service\n", ""},
      {{"-U"}, 1, "", ""},  // nothing to remove (the reason goes to standard error)
  };
  const std::string units =
      ::testing::TempDir() + "inserter_app_units_" + std::to_string(::getpid());
  std::filesystem::remove_all(units);
  std::filesystem::create_directories(units);
  ::setenv("PAGORA_UNIT_DIR", units.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    InserterApp app;
    app.SetProgramDirectory("/opt/pagora/");
    ScriptedKeys keys;
    std::ostringstream console;
    std::ostringstream errors;
    app.SetConsole(keys, console, errors);
    std::vector<std::string> args = {"pagorad"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(ServiceApplication::Main(static_cast<int>(args.size()), argv.data()), c.exit_code);
    EXPECT_EQ(console.str().rfind(c.console, 0), 0u) << console.str();
    EXPECT_EQ(errors.str().rfind(c.errors, 0), 0u) << errors.str();
    if (c.errors.empty() && c.exit_code == 0) {
      EXPECT_EQ(errors.str(), "");
    }
  }
  ::unsetenv("PAGORA_UNIT_DIR");
  std::filesystem::remove_all(units);
}

TEST(InserterAppTest, TheConfigurationFileComesFromTheSwitchTheEnvironmentOrTheProgramFolder) {
  struct Case {
    std::vector<std::string> options;
    const char* environment;
    std::string path;
  };
  const std::string here = std::filesystem::current_path().string();
  const Case cases[] = {
      {{}, nullptr, "/opt/pagora/pagorad.ini"},
      {{}, "/etc/pagora/pagorad.ini", "/etc/pagora/pagorad.ini"},
      {{"-c", "/srv/air.ini"}, "/etc/pagora/pagorad.ini", "/srv/air.ini"},
      {{"-c", "air.ini"}, nullptr, here + "/air.ini"},  // against the caller's folder
  };
  for (const Case& c : cases) {
    if (c.environment != nullptr) {
      ::setenv("PAGORA_CONFIG", c.environment, 1);
    } else {
      ::unsetenv("PAGORA_CONFIG");
    }
    InserterApp app;
    app.SetProgramDirectory("/opt/pagora/");
    std::vector<std::string> args = {"pagorad"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(app.Initialise(static_cast<int>(args.size()), argv.data()), 0);
    EXPECT_EQ(app.ConfigurationPath(), c.path);
  }
  ::unsetenv("PAGORA_CONFIG");
}

TEST(InserterAppTest, UsageNamesWhatWorksHere) {
  InserterApp app;
  app.SetProgramDirectory("/opt/pagora/");
  const std::string usage = app.Usage();
  EXPECT_NE(usage.find("/opt/pagora/"), std::string::npos) << usage;
  EXPECT_NE(usage.find("SIGTERM"), std::string::npos);
  EXPECT_NE(usage.find("-I       install pagorad as a systemd service"), std::string::npos);
  EXPECT_NE(usage.find("PAGORA_CONFIG"), std::string::npos);
}

}  // namespace
}  // namespace pagora
