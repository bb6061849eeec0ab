#include "app/core/configuration_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace pagora {
namespace {

class ConfigurationLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = ::testing::TempDir() + "configuration_load_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string directory_;
};

TEST_F(ConfigurationLoadTest, OnlyAnAbsentFileCountsAsMissing) {
  const std::string path = directory_ + "pagorad.ini";
  IniFile ini;
  IniError error;
  EXPECT_EQ(LoadConfiguration(path, ini, error), ConfigurationLoad::kMissing);
  EXPECT_TRUE(error.ok());

  // A dangling link is something the operator put there: an error, not the defaults.
  std::filesystem::create_symlink(directory_ + "elsewhere.ini", path);
  EXPECT_EQ(LoadConfiguration(path, ini, error), ConfigurationLoad::kFailed);
  EXPECT_EQ(error.code, IniError::kCannotOpen);
  std::filesystem::remove(path);

  std::ofstream(path) << "[System]\nmsSleep=9\n";
  ASSERT_EQ(LoadConfiguration(path, ini, error), ConfigurationLoad::kLoaded);
  unsigned sleep_time = 0;
  EXPECT_TRUE(ini.Get("System", "msSleep", sleep_time));
  EXPECT_EQ(sleep_time, 9u);

  std::ofstream(path) << "[System]\nstray line\n";
  EXPECT_EQ(LoadConfiguration(path, ini, error), ConfigurationLoad::kFailed);
  EXPECT_EQ(error.code, IniError::kSyntax);
}

TEST(ConfigurationTextTest, FailureNamesTheFileTheLineAndTheError) {
  struct Case {
    std::string file;
    std::uint32_t line;
    std::uint16_t code;
    std::string where;
  };
  const Case cases[] = {
      {"", 0, IniError::kCannotOpen, "/srv/pagorad.ini: Cannot open file (100.1000)"},
      {"/srv/pagorad.ini", 7, IniError::kSyntax,
       "/srv/pagorad.ini, line 7: Syntax error (100.1002)"},
      {"/srv/inc.ini", 3, IniError::kIncludeTooDeep,
       "/srv/inc.ini, line 3: Include files nested too deeply (100.1005)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    IniError error;
    error.Set(c.code);
    error.file = c.file;
    error.line = c.line;
    const std::string text = ConfigurationFailureText("/srv/pagorad.ini", error);
    EXPECT_EQ(
        text.rfind("Error: cannot load configuration file /srv/pagorad.ini: " + c.where + ";", 0),
        0u)
        << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(ConfigurationTextTest, MissingFileNamesTheDefaultsThatApply) {
  const std::string text = ConfigurationMissingText("/srv/pagora/pagorad.ini");
  EXPECT_EQ(text.rfind("Warning: configuration file /srv/pagora/pagorad.ini not found; running on "
                       "the built-in defaults: Sleep=1, msSleep=5, ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("the page repository in /srv/pagora/"), std::string::npos) << text;
  EXPECT_NE(text.find("page lines 7-22,320-335"), std::string::npos) << text;
  EXPECT_NE(text.find("udp://127.0.0.1:5004"), std::string::npos) << text;
}

}  // namespace
}  // namespace pagora
