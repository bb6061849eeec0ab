#include "setup/setup_tool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "platform/scratch_directory.h"
#include "setup/host_address.h"

namespace pagora {
namespace {

constexpr const char* kHostAddress = "192.0.2.7";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SetupCommandLineTest, SwitchFormsOfTheSetupTool) {
  using Action = SetupCommandLine::Action;
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    bool verbose;
    bool yes;
    std::string config_file;
    std::string address;
  };
  const Case cases[] = {
      {{}, Action::kRun, false, false, "pagorad.ini", ""},
      {{"-v"}, Action::kRun, true, false, "pagorad.ini", ""},
      {{"-v", "-I/etc/x.ini"}, Action::kRun, true, false, "/etc/x.ini", ""},
      {{"-I", "/etc/x.ini"}, Action::kRun, false, false, "/etc/x.ini", ""},
      {{"--config", "/etc/x.ini"}, Action::kRun, false, false, "/etc/x.ini", ""},
      {{"-I/srv/my settings.ini"}, Action::kRun, false, false, "/srv/my settings.ini", ""},
      {{"--yes", "-Ia.ini", "-v"}, Action::kRun, true, true, "a.ini", ""},
      {{"--address", "192.0.2.9"}, Action::kRun, false, false, "pagorad.ini", "192.0.2.9"},
      {{"--address=::1"}, Action::kRun, false, false, "pagorad.ini", "::1"},
      {{"--address", "host"}, Action::kRun, false, false, "pagorad.ini", "host"},
      {{"-h"}, Action::kHelp, false, false, "pagorad.ini", ""},
      {{"--help"}, Action::kHelp, false, false, "pagorad.ini", ""},
      {{"--bogus"}, Action::kWrongUse, false, false, "pagorad.ini", ""},
      {{"-x"}, Action::kWrongUse, false, false, "pagorad.ini", ""},
      {{"-I"}, Action::kWrongUse, false, false, "pagorad.ini", ""},
      {{"-I", ""}, Action::kWrongUse, false, false, "", ""},
      {{"--address", "example.org"}, Action::kWrongUse, false, false, "pagorad.ini", ""},
      {{"stray"}, Action::kWrongUse, false, false, "pagorad.ini", ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.arguments) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    const SetupCommandLine line = ParseSetupCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << line.text;
    if (c.action == Action::kRun) {
      EXPECT_EQ(line.options.verbose, c.verbose);
      EXPECT_EQ(line.options.yes, c.yes);
      EXPECT_EQ(line.options.config_file, c.config_file);
      EXPECT_EQ(line.options.address, c.address);
    } else {
      // Help and wrong use both show the usage; wrong use says what is wrong first.
      EXPECT_NE(line.text.find("--address"), std::string::npos);
      EXPECT_NE(line.text.find("Exit codes"), std::string::npos);
      EXPECT_EQ(line.text.rfind("pagoinst: ", 0) == 0, c.action == Action::kWrongUse);
    }
  }
}

TEST(HostAddressTest, AnAddressOtherHostsCanReachIsPreferred) {
  using A = Ipv4Address;
  struct Case {
    const char* what;
    std::vector<A> name;
    std::vector<A> interfaces;
    const char* expected;  // nullptr: none
  };
  const Case cases[] = {
      {"the name's first address",
       {{192, 0, 2, 7}, {198, 51, 100, 1}},
       {{10, 0, 0, 1}},
       "192.0.2.7"},
      {"loopback names skipped", {{127, 0, 1, 1}, {198, 51, 100, 1}}, {}, "198.51.100.1"},
      {"name only on loopback: an interface",
       {{127, 0, 1, 1}},
       {{127, 0, 0, 1}, {10, 1, 2, 3}},
       "10.1.2.3"},
      {"loopback everywhere: the name's", {{127, 0, 1, 1}}, {{127, 0, 0, 1}}, "127.0.1.1"},
      {"nothing", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ipv4Address chosen{};
    ASSERT_EQ(ChooseHostAddress(c.name, c.interfaces, chosen), c.expected != nullptr);
    if (c.expected) {
      EXPECT_EQ(DottedDecimal(chosen), c.expected);
    }
  }
}

// Runs the setup tool on a configuration file in a scratch folder, with a fixed host
// address and a recorded program start.
class SetupToolTest : public testing::Test {
 protected:
  SetupToolTest() {
    system_.look_up_address = [this] { return host_; };
    system_.on_terminal = [this] { return on_terminal_; };
    system_.read_answer = [this](std::string& answer) {
      answer = answer_;
      return true;
    };
    system_.run_program = [this](const std::vector<std::string>& command) {
      started_.push_back(command);
      return exit_code_;
    };
    system_.program_directory = "/opt/pagora/";
    host_.status = HostAddressResult::Status::kOk;
    host_.host_name = "inserter";
    host_.address = kHostAddress;
  }

  int RunTool(std::vector<std::string> arguments = {}) {
    arguments.push_back("-I" + Config());
    std::vector<std::string> all =
        verbose_ ? std::vector<std::string>{"-v"} : std::vector<std::string>{};
    all.insert(all.end(), arguments.begin(), arguments.end());
    out_.str("");
    err_.str("");
    const SetupCommandLine line = ParseSetupCommandLine(all);
    EXPECT_EQ(line.action, SetupCommandLine::Action::kRun) << line.text;
    SetupTool tool(line.options, out_, err_, system_);
    return tool.Run();
  }
  std::string Config() const { return dir_ / "pagorad.ini"; }
  void WriteConfig(const std::string& text) const { dir_.WriteFile("pagorad.ini", text); }
  std::string ReadConfig() const { return dir_.ReadFile("pagorad.ini"); }

  ScratchDirectory dir_;
  SetupTool::System system_;
  HostAddressResult host_;
  bool verbose_ = false;
  bool on_terminal_ = false;
  std::string answer_;
  int exit_code_ = 0;
  std::vector<std::vector<std::string>> started_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(SetupToolTest, AskedForTheHostAddressOnlyTheAddressValuesChange) {
  // The shipped file, with editorial links and a RAP server as an operator adds them.
  const std::string shipped = ReadText(PAGORA_SOURCE_DIR "/app/pagorad.ini");
  ASSERT_FALSE(shipped.empty());
  // The shipped file, with more links as an operator adds them to its own.
  std::string config = shipped;
  const std::size_t links = config.find("Editors=NET\n");
  ASSERT_NE(links, std::string::npos);
  config.insert(links + 12, "; the newsroom\nSerial=ASTET\nBackup=net\n");
  config +=
      "\n[Serial]\nPort=2\nAddress=10.9.9.9\n"
      "\n[Backup]\n; second newsroom\nPort=5012\nAddress=127.0.0.1\n";
  WriteConfig(config);
  IniFile before;
  IniError error;
  ASSERT_TRUE(before.Load(Config(), error));

  ASSERT_EQ(RunTool({"--address", "host"}), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");

  IniFile after;
  ASSERT_TRUE(after.Load(Config(), error));
  ASSERT_EQ(after.entries().size(), before.entries().size());
  std::string section;
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < before.entries().size(); ++i) {
    const IniEntry& was = before.entries()[i];
    const IniEntry& is = after.entries()[i];
    if (was.kind == IniEntryKind::kSection) section = was.name;
    EXPECT_EQ(is.kind, was.kind);
    EXPECT_EQ(is.name, was.name);
    if (is.value != was.value) {
      changed.push_back(section + "." + is.name);
      EXPECT_EQ(is.value, kHostAddress);
    }
  }
  EXPECT_EQ(changed, (std::vector<std::string>{"Editors.Address", "RAPCommunication.Address",
                                               "Backup.Address"}));
}

TEST_F(SetupToolTest, AddressesStayUnlessAskedForOrAgreedToOnATerminal) {
  const std::string config = ReadText(PAGORA_SOURCE_DIR "/app/pagorad.ini");
  ASSERT_NE(config.find("Address=127.0.0.1"), std::string::npos);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool terminal;
    const char* answer;
    const char* address;  // what every link's Address is afterwards; nullptr: file unchanged
    bool warned;
  };
  const Case cases[] = {
      {"no terminal, no --address", {}, false, "y", nullptr, false},
      {"terminal, no", {}, true, "n", nullptr, true},
      {"terminal, nothing typed", {}, true, "", nullptr, true},
      {"terminal, yes", {}, true, "y", kHostAddress, true},
      {"--address with an address", {"--address", "198.51.100.4"}, false, "", "198.51.100.4", false},
      {"--address host", {"--address", "host"}, false, "", kHostAddress, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig(config);
    on_terminal_ = c.terminal;
    answer_ = c.answer;
    ASSERT_EQ(RunTool(c.arguments), 0) << err_.str();
    EXPECT_EQ(out_.str().find(std::string(SetupTool::kClearTextWarning)) != std::string::npos,
              c.warned);
    if (c.address == nullptr) {
      EXPECT_EQ(ReadConfig(), config);
      continue;
    }
    IniFile ini;
    IniError error;
    ASSERT_TRUE(ini.Load(Config(), error));
    std::string editors, rap;
    EXPECT_TRUE(ini.Get("Editors", "Address", editors));
    EXPECT_TRUE(ini.Get("RAPCommunication", "Address", rap));
    EXPECT_EQ(editors, c.address);
    EXPECT_EQ(rap, c.address);
  }
}

TEST_F(SetupToolTest, NetLinksGetAnAddressEvenWhereTheyHadNone) {
  WriteConfig("[Communication]\nFirst=net\nSecond=ASTET\nThird=NET\n\n[First]\nPort=5010\n");
  ASSERT_EQ(RunTool({"--address", "host"}), 0) << err_.str();
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(Config(), error));
  std::string first, second, third, rap;
  EXPECT_TRUE(ini.Get("First", "Address", first));
  EXPECT_EQ(first, kHostAddress);
  EXPECT_FALSE(ini.Get("Second", "Address", second));
  EXPECT_TRUE(ini.Get("Third", "Address", third));  // the section is made for it
  EXPECT_EQ(third, kHostAddress);
  // No RAP server configured: none is created.
  std::string name;
  for (bool more = ini.FirstSection(name); more; more = ini.NextSection(name)) {
    EXPECT_NE(name, "RAPCommunication");
  }
}

TEST_F(SetupToolTest, VerboseRunReportsEachStep) {
  verbose_ = true;
  WriteConfig("[Card]\nDevice=/dev/null\n\n[Communication]\nEditors=NET\n");
  ASSERT_EQ(RunTool({"--address", "host"}), 0) << err_.str();
  EXPECT_EQ(
      out_.str(),
      "Device node for card: /dev/null\n"
      "System IP-address: 192.0.2.7\n" +
          Config() +
          " updated successfully\n"
          "The service was not installed: not asked without a terminal (--yes installs it)\n");
}

TEST_F(SetupToolTest, EachFailureEndsTheRunWithItsTextAndLeavesTheFileAlone) {
  struct Case {
    const char* what;
    std::string config;  // empty: no file
    HostAddressResult::Status host_status;
    std::string expected_error;
  };
  const std::string missing_device = dir_ / "pagora0";
  const std::string plain_file = dir_ / "plain";
  dir_.WriteFile("plain", "");
  const Case cases[] = {
      {"no configuration file", "", HostAddressResult::Status::kOk,
       "Could not open configuration file " + Config()},
      {"a broken configuration file", "[Card\n", HostAddressResult::Status::kOk,
       "Could not open configuration file " + Config()},
      {"no device node", "[Card]\nDevice=" + missing_device + "\n", HostAddressResult::Status::kOk,
       "No Pagora generator card has been installed. Please install a generator card and try "
       "again"},
      {"a device that is no device node", "[Card]\nDevice=" + plain_file + "\n",
       HostAddressResult::Status::kOk, "No Pagora generator card is currently installed"},
      {"no host name", "[Card]\nDevice=virtual\n\n[Communication]\nEditor=NET\n",
       HostAddressResult::Status::kNoHostName,
       "Could not get host name: Error 5"},
      {"no address", "[Communication]\nEditor=NET\n", HostAddressResult::Status::kNoAddress,
       "Could not get address for inserter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("pagorad.ini", c.config);
    if (c.config.empty()) std::remove(Config().c_str());
    host_.status = c.host_status;
    host_.error_number = 5;
    EXPECT_EQ(RunTool({"--yes", "--address", "host"}), 1);
    EXPECT_EQ(err_.str(), c.expected_error + "\n");
    EXPECT_EQ(ReadConfig(), c.config);
    EXPECT_TRUE(started_.empty());
  }
}

TEST_F(SetupToolTest, TheServiceIsInstalledOnlyWhenAskedFor) {
  struct Case {
    const char* what;
    bool terminal;
    bool yes;
    const char* answer;
    bool asked;
    bool installed;
  };
  const Case cases[] = {
      {"no terminal, no --yes", false, false, "y", false, false},
      {"no terminal, --yes", false, true, "", false, true},
      {"terminal, yes", true, false, "y", true, true},
      {"terminal, YES", true, false, "YES", true, true},
      {"terminal, yes and a line end", true, false, "yes \r", true, true},
      {"terminal, no", true, false, "n", true, false},
      {"terminal, anything else", true, false, "sure", true, false},
      {"terminal, --yes", true, true, "n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfig("[System]\nSleep=1\n");
    started_.clear();
    on_terminal_ = c.terminal;
    answer_ = c.answer;
    EXPECT_EQ(RunTool(c.yes ? std::vector<std::string>{"--yes"} : std::vector<std::string>{}), 0);
    EXPECT_EQ(out_.str().find("Do you want to install Pagora as a systemd service ?") !=
                  std::string::npos,
              c.asked);
    if (c.installed) {
      // The unit it installs reads the file this run edited.
      EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{
                              {"/opt/pagora/pagorad", "-c", Config(), "-I"}}));
    } else {
      EXPECT_TRUE(started_.empty());
    }
  }
}

TEST_F(SetupToolTest, AnInstallThatFailsFailsTheSetup) {
  WriteConfig("[System]\nSleep=1\n");
  exit_code_ = 1;  // pagorad printed "Failed to install ..." itself
  EXPECT_EQ(RunTool({"--yes"}), 1);
  EXPECT_EQ(err_.str(), "");
  exit_code_ = -1;  // it could not be started at all
  EXPECT_EQ(RunTool({"--yes"}), 1);
  EXPECT_EQ(err_.str(), "Could not execute '/opt/pagora/pagorad -c " + Config() + " -I'\n");
  // The configuration was written before the offer.
  EXPECT_NE(ReadConfig().find("Sleep=1"), std::string::npos);
}

TEST(SetupToolProgramTest, TheInstallCommandRunsWithoutAShell) {
  // The real process start: a program that does not exist cannot be started, and one
  // that exists gives its exit code.
  SetupTool::System system = SetupTool::System::Default();
  EXPECT_EQ(system.run_program({"/nonexistent/pagorad", "-I"}), -1);
  EXPECT_EQ(system.run_program({"/bin/sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(system.program_directory.back(), '/');
}

}  // namespace
}  // namespace pagora
