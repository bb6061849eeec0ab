#include "app/core/inserter_app.h"

#include <memory>
#include <string_view>

#include "app/console_file_log_device.h"
#include "app/core/card_setup.h"
#include "app/core/configuration_load.h"
#include "app/core/inserter_core.h"
#include "app/core/version.h"
#include "app/ini_file.h"
#include "app/log_device.h"
#include "app/log_message.h"
#include "app/system_log_device.h"
#include "platform/clock.h"
#include "platform/program_directory.h"
#include "platform/system_log.h"

namespace pagora {

std::string InserterApp::Usage() const {
  return "Usage: pagorad [-h | --help]\n"
         "Without a switch pagorad runs the teletext inserter in the foreground with the\n"
         "pagorad.ini of its program directory,\n  " +
         program_directory_ +
         "\nuntil SIGTERM, SIGINT (Ctrl-C) or Escape pressed twice; under systemd it runs as\n"
         "a simple service. -h and --help show this text. -I and -U (install or remove a\n"
         "Windows service) are not available on Linux.\n";
}

int InserterApp::Initialise(int argc, char* argv[]) {
  if (program_directory_.empty()) program_directory_ = ProgramDirectory();
  if (argc != 2) return 0;
  const std::string_view option = argv[1];
  // There is no service control manager to install into: the program runs under
  // systemd as an ordinary foreground process (see docs/), so both switches fail.
  if (option == "-I") {
    *console_ << "Failed to install Pagora as a NT service\n";
  } else if (option == "-U") {
    *console_ << "Could not uninstall Pagora as a NT service\n";
  } else if (option == "-h" || option == "--help") {
    *console_ << Usage();
    return kEndSuccessfully;
  } else {
    *errors_ << "Invalid switch " << option << "\n" << Usage();
  }
  return 1;
}

int InserterApp::Run() {
  const std::string ini_path = program_directory_ + "pagorad.ini";
  IniFile ini;
  IniError ini_error;
  const ConfigurationLoad load = LoadConfiguration(ini_path, ini, ini_error);
  const CardSetup card_setup = ReadCardSetup(ini);
  // An output on standard output owns it from the first byte: every console line (the
  // start-up lines, the banner, the displays) goes to standard error then, as the log
  // lines always do.
  const bool stdout_is_output = card_setup.t42_output == "-" || card_setup.ts_output == "-";
  std::ostream& console = stdout_is_output ? *errors_ : *console_;
  if (load == ConfigurationLoad::kFailed) {
    *errors_ << ConfigurationFailureText(ini_path, ini_error);
    return 1;
  }
  if (load == ConfigurationLoad::kMissing) *errors_ << ConfigurationMissingText(ini_path);

  int log_to_file = 0;
  int log_to_console = 1;
  int log_to_system = 1;
  ini.Get("System", "LogToFile", log_to_file);
  ini.Get("System", "LogToConsole", log_to_console);
  ini.Get("System", "LogToSystem", log_to_system);

  LogDevice::SetMessageFile(program_directory_ + "LOGMSG.DAT");
  std::unique_ptr<SystemLogDevice> system_log;
  if (log_to_system != 0) {
    system_log = std::make_unique<SystemLogDevice>();
    if (system_log->Valid()) {
      console << (InstallJournalCatalogue(program_directory_ + "pagomsg.catalog")
                      ? "System event logging enabled\n"
                      : "Could not register event logging message file\n");
      LogDevice::Register(system_log.get());
    } else {
      system_log.reset();
      log_to_console = 1;
    }
  }
  std::unique_ptr<ConsoleFileLogDevice> console_log;
  if (log_to_console != 0 || log_to_file != 0) {
    console_log = std::make_unique<ConsoleFileLogDevice>(log_to_console != 0, log_to_file != 0,
                                                         "log.txt", program_directory_);
    LogDevice::Register(console_log.get());
  }

  CardDeviceOpener opener = opener_;
  if (!opener) opener = MakeCardDeviceOpener(card_setup, console);

  int exit_code = 1;
  {
    auto core = std::make_unique<InserterCore>(ini_path, opener, *keys_, console);
    core->SetErrorConsole(*errors_);
    const std::string banner = VersionBanner();
    console << banner << "\n";
    if (core->StartUp()) {
      LogMessage(msg::kStarted).AddArgument(banner);
      SetStartTime(Clock::Now().Local());
      while (Running() && core->MainLoopPass()) {
      }
      core->GoOffAir();
      core.reset();
      LogMessage{msg::kShutdownComplete};
      exit_code = 0;
    }
  }
  if (console_log) LogDevice::Unregister(console_log.get());
  if (system_log) LogDevice::Unregister(system_log.get());
  return exit_code;
}

}  // namespace pagora
