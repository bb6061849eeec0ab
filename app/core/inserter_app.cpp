#include "app/core/inserter_app.h"

#include <memory>
#include <string_view>

#include "app/console_file_log_device.h"
#include "app/core/card_setup.h"
#include "app/core/inserter_core.h"
#include "app/core/version.h"
#include "app/ini_file.h"
#include "app/log_device.h"
#include "app/log_message.h"
#include "app/system_log_device.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/program_directory.h"
#include "platform/system_log.h"

namespace pagora {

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
  } else {
    ConsoleWriteError("Invalid switch \nUsage: PAGORAD [[-I]|[-U]]\n");
  }
  return 1;
}

int InserterApp::Run() {
  const std::string ini_path = program_directory_ + "pagorad.ini";
  IniFile ini;
  IniError ini_error;
  ini.Load(ini_path, ini_error);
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
      *console_ << (InstallJournalCatalogue(program_directory_ + "pagomsg.catalog")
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
  if (!opener) opener = MakeCardDeviceOpener(ReadCardSetup(ini), *console_);

  int exit_code = 1;
  {
    auto core = std::make_unique<InserterCore>(ini_path, opener, *keys_, *console_);
    const std::string banner = VersionBanner();
    *console_ << banner << "\n";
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
