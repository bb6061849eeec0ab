#include "app/service_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scratch_directory.h"

namespace pagora {
namespace {

ServiceUnitSettings InstalledSettings() {
  ServiceUnitSettings settings;
  settings.program = "/usr/lib/pagora/pagorad";
  return settings;
}

// The lines of a unit text, without the comment at its top.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : Lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(ServiceUnitTextTest, ASystemUserRunsTheServiceElseOneAllocatedForEachRun) {
  ServiceUnitSettings settings = InstalledSettings();
  EXPECT_FALSE(HasLine(ServiceUnitText(settings), "DynamicUser=yes"));
  settings.dynamic_user = true;
  const std::string dynamic = ServiceUnitText(settings);
  EXPECT_TRUE(HasLine(dynamic, "DynamicUser=yes"));
  EXPECT_TRUE(HasLine(dynamic, "User=pagora"));
  // Installing from a build looks the user up on this system.
  EXPECT_EQ(DefaultServiceUnitSettings().dynamic_user,
            ::getpwnam(DefaultServiceUnitSettings().user.c_str()) == nullptr);
}

TEST(ServiceUnitTextTest, TheUnitRunsTheInstalledProgramAsASandboxedNotifyService) {
  const std::string unit = ServiceUnitText(InstalledSettings());
  ASSERT_FALSE(unit.empty());
  for (const char* line : {
           "[Unit]",
           "[Service]",
           "Type=notify",
           "ExecStart=/usr/lib/pagora/pagorad -c /var/lib/pagora/pagorad.ini",
           "WatchdogSec=10s",
           "Restart=on-failure",
           "KillSignal=SIGTERM",
           "User=pagora",
           "Group=pagora",
           "StateDirectory=pagora pagora/repository",
           "WorkingDirectory=/var/lib/pagora",
           "NoNewPrivileges=yes",
           "ProtectSystem=strict",
           "ProtectHome=yes",
           "PrivateTmp=yes",
           "CapabilityBoundingSet=",
           "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6",
           "LimitNOFILE=2048",
           "MemoryMax=1024M",
           "ProtectProc=invisible",
           "ProcSubset=pid",
           "SystemCallFilter=~@privileged",
           "[Install]",
           "WantedBy=multi-user.target",
       }) {
    EXPECT_TRUE(HasLine(unit, line)) << "missing: " << line << "\n" << unit;
  }
  // Nothing in the unit lets the service write outside its state directory.
  EXPECT_EQ(unit.find("ReadWritePaths"), std::string::npos);
  EXPECT_EQ(unit.find("RestrictRealtime"), std::string::npos);  // the field thread needs it
}

TEST(ServiceUnitTextTest, PathsAreQuotedAndEscapedForTheServiceManager) {
  ServiceUnitSettings settings = InstalledSettings();
  settings.program = "/opt/pagora 2/pagorad";
  settings.config_file = "/srv/100%/pagorad $HOME.ini";
  settings.state_directory = "pagora-test";
  settings.watchdog_seconds = 20;
  const std::string unit = ServiceUnitText(settings);
  EXPECT_TRUE(HasLine(unit,
                      "ExecStart=\"/opt/pagora 2/pagorad\" -c "
                      "\"/srv/100%%/pagorad $$HOME.ini\""))
      << unit;
  EXPECT_TRUE(HasLine(unit, "StateDirectory=pagora-test pagora-test/repository"));
  EXPECT_TRUE(HasLine(unit, "WorkingDirectory=/var/lib/pagora-test"));
  EXPECT_TRUE(HasLine(unit, "WatchdogSec=20s"));
}

TEST(ServiceUnitTextTest, SettingsThatCannotBeWrittenGiveNoUnit) {
  struct Case {
    const char* what;
    void (*change)(ServiceUnitSettings&);
  };
  const Case cases[] = {
      {"no program", [](ServiceUnitSettings& s) { s.program.clear(); }},
      {"relative program", [](ServiceUnitSettings& s) { s.program = "pagorad"; }},
      {"line feed in the program", [](ServiceUnitSettings& s) { s.program += "\nUser=root"; }},
      {"line feed in the configuration",
       [](ServiceUnitSettings& s) { s.config_file = "/x.ini\nExecStartPre=/bin/sh"; }},
      {"user with a blank", [](ServiceUnitSettings& s) { s.user = "pagora root"; }},
      {"state directory outside /var/lib",
       [](ServiceUnitSettings& s) { s.state_directory = "../../etc"; }},
      {"unit name with a slash", [](ServiceUnitSettings& s) { s.unit_name = "../x.service"; }},
      {"no watchdog", [](ServiceUnitSettings& s) { s.watchdog_seconds = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceUnitSettings settings = InstalledSettings();
    c.change(settings);
    EXPECT_EQ(ServiceUnitText(settings), "");
  }
}

// systemd-analyze with the arguments; its exit status, -1 when it did not run. What it
// wrote goes to `report`.
int RunSystemdAnalyze(std::vector<std::string> args, const std::string& report) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  args.insert(args.begin(), "systemd-analyze");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, "/usr/bin/systemd-analyze", &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ServiceUnitTextTest, TheServiceManagerTakesEveryLineOfTheUnit) {
  // systemd's own check of a unit file: it names every key it does not know or cannot
  // parse, which would otherwise be ignored quietly (a sandbox option lost to a typo).
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  ScratchDirectory dir;
  ServiceUnitSettings settings = InstalledSettings();
  settings.program = "/bin/true";  // the check wants a program that exists
  dir.WriteFile("pagora.service", ServiceUnitText(settings));
  EXPECT_EQ(RunSystemdAnalyze({"verify", dir / "pagora.service"}, dir / "report"), 0);
  EXPECT_EQ(dir.ReadFile("report"), "");
}

TEST(ServiceUnitTextTest, TheSandboxAsSystemdRatesIt) {
  // systemd's rating of the unit's exposure, from 0 (shut off) to 10 (nothing
  // restricted). What is left open is what the service needs: the network, serial
  // ports and the card's device, real-time scheduling, its dialout group.
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
  ScratchDirectory dir;
  dir.WriteFile("pagora.service", ServiceUnitText(InstalledSettings()));
  const int status =
      RunSystemdAnalyze({"security", "--offline=yes", dir / "pagora.service"}, dir / "report");
  const std::string report = dir.ReadFile("report");
  const std::size_t at = report.find("Overall exposure level for pagora.service: ");
  if (status != 0 && at == std::string::npos) GTEST_SKIP() << "no offline rating: " << report;
  ASSERT_NE(at, std::string::npos) << report;
  const double exposure = std::strtod(report.c_str() + report.find(": ", at) + 2, nullptr);
  EXPECT_LE(exposure, 2.0) << report;
}

class ServiceInstallTest : public testing::Test {
 protected:
  bool UnitExists() const {
    struct stat st {};
    return ::lstat(installer_.unit_path().c_str(), &st) == 0;
  }
  // Runs a switch as the program does; the exit code, with what it wrote.
  int Switch(const char* option) {
    out_.str("");
    err_.str("");
    return RunServiceSwitch(option, installer_, out_, err_);
  }

  ScratchDirectory units_;
  ServiceInstaller installer_{InstalledSettings(), units_.path(), false};
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ServiceInstallTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  ASSERT_TRUE(units_.valid());
  EXPECT_EQ(installer_.unit_path(), units_ / "pagora.service");
  EXPECT_EQ(Switch("-I"), 0);
  EXPECT_EQ(out_.str(), "Pagora successfully installed as a systemd service\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(units_.ReadFile("pagora.service"), ServiceUnitText(InstalledSettings()));
  struct stat st {};
  ASSERT_EQ(::stat(installer_.unit_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(Switch("-U"), 0);
  EXPECT_EQ(out_.str(), "Pagora uninstalled as a systemd service\n");
  EXPECT_FALSE(UnitExists());
}

TEST_F(ServiceInstallTest, InstallingTwiceFailsAndKeepsTheFirstUnit) {
  ASSERT_EQ(Switch("-I"), 0);
  units_.WriteFile("pagora.service", "edited by the operator\n");
  EXPECT_EQ(Switch("-I"), 1);
  EXPECT_EQ(out_.str(), "Failed to install Pagora as a systemd service\n");
  EXPECT_EQ(err_.str(), units_ / "pagora.service" + " exists already\n");
  EXPECT_EQ(units_.ReadFile("pagora.service"), "edited by the operator\n");
}

TEST_F(ServiceInstallTest, AnExistingLinkIsNeitherFollowedNorReplaced) {
  units_.WriteFile("target", "elsewhere\n");
  ASSERT_EQ(::symlink((units_ / "target").c_str(), installer_.unit_path().c_str()), 0);
  EXPECT_EQ(Switch("-I"), 1);
  EXPECT_EQ(units_.ReadFile("target"), "elsewhere\n");
}

TEST_F(ServiceInstallTest, UninstallingWhatIsNotInstalledFails) {
  EXPECT_EQ(Switch("-U"), 1);
  EXPECT_EQ(out_.str(), "Could not uninstall Pagora as a systemd service\n");
  EXPECT_EQ(err_.str(), units_ / "pagora.service" + " does not exist\n");
}

TEST_F(ServiceInstallTest, AMissingUnitDirectoryFailsTheInstallAndLeavesNoFile) {
  ServiceInstaller installer(InstalledSettings(), units_ / "missing", false);
  EXPECT_FALSE(installer.Install());
  EXPECT_NE(installer.failure().find("Cannot create a file in " + units_ / "missing"),
            std::string::npos);
  struct stat st {};
  EXPECT_NE(::stat((units_ / "missing").c_str(), &st), 0);
}

TEST_F(ServiceInstallTest, SwitchesAreExactAndCaseSensitive) {
  for (const char* option : {"-i", "-u", "/I", "-II", ""}) {
    SCOPED_TRACE(option);
    EXPECT_EQ(Switch(option), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(err_.str(), "Invalid switch \nUsage: PAGORAD [[-I]|[-U]]\n");
  }
  EXPECT_FALSE(UnitExists());
}

TEST(ServiceInstallerTest, TheUnitDirectoryComesFromTheEnvironment) {
  ScratchDirectory units;
  const char* previous = std::getenv(ServiceInstaller::kUnitDirectoryVariable);
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv(ServiceInstaller::kUnitDirectoryVariable, units.path().c_str(), 1);
  ServiceInstaller installer(InstalledSettings());
  EXPECT_EQ(installer.unit_path(), units / "pagora.service");
  EXPECT_TRUE(installer.Install());
  EXPECT_FALSE(units.ReadFile("pagora.service").empty());
  if (previous != nullptr) {
    ::setenv(ServiceInstaller::kUnitDirectoryVariable, saved.c_str(), 1);
  } else {
    ::unsetenv(ServiceInstaller::kUnitDirectoryVariable);
  }
  // The program's own settings name the program where it runs from.
  const ServiceUnitSettings defaults = DefaultServiceUnitSettings();
  ASSERT_GT(defaults.program.size(), 8u);
  EXPECT_EQ(defaults.program.front(), '/');
  EXPECT_EQ(defaults.program.substr(defaults.program.size() - 8), "/pagorad");
}

}  // namespace
}  // namespace pagora
