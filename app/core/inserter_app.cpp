#include "app/core/inserter_app.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/core/card_setup.h"
#include "app/core/configuration_load.h"
#include "app/core/inserter_core.h"
#include "app/core/version.h"
#include "app/service_install.h"
#include "base/console_file_log_device.h"
#include "base/ini_file.h"
#include "base/log_device.h"
#include "base/log_message.h"
#include "base/system_log_device.h"
#include "inserter/ts_output.h"
#include "platform/clock.h"
#include "platform/durable_file.h"
#include "platform/program_directory.h"
#include "platform/service_notify.h"
#include "platform/system_log.h"

namespace pagora {

std::string InserterApp::Usage() const {
  return "Usage: pagorad [-c FILE] [-I | -U]\n"
         "       pagorad -h | --help | --version\n"
         "Without -I or -U pagorad runs the teletext inserter in the foreground until\n"
         "SIGTERM, SIGINT (Ctrl-C) or Escape pressed twice; under systemd it reports to the\n"
         "service manager (ready, watchdog, stopping) and reads no keys.\n"
         "  -c FILE  the configuration file (else $PAGORA_CONFIG, else pagorad.ini in\n"
         "           the program directory,\n           " +
         program_directory_ +
         ")\n"
         "  -I       install pagorad as a systemd service (the unit pagora.service;\n"
         "           $PAGORA_UNIT_DIR names another unit directory)\n"
         "  -U       remove that service\n"
         "  -h       this text\n"
         "  --version  the version banner\n"
         "Exit codes: 0 success, 1 a failure (start-up, running, installing), 2 wrong use.\n"
         "Keys while running: D card status, S transmission statistics, ? the keys,\n"
         "Escape twice stop.\n";
}

std::string InserterApp::ConfigurationPath() const {
  return config_path_.empty() ? program_directory_ + "pagorad.ini" : config_path_;
}

int InserterApp::Initialise(int argc, char* argv[]) {
  if (program_directory_.empty()) program_directory_ = ProgramDirectory();
  std::string_view service_switch;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "-h" || option == "--help") {
      *console_ << Usage();
      return kEndSuccessfully;
    }
    if (option == "--version") {
      *console_ << VersionBanner() << "\n";
      return kEndSuccessfully;
    }
    if ((option == "-c" || option == "--config") && i + 1 < argc) {
      config_path_ = argv[++i];
    } else if ((option == "-I" || option == "-U") && service_switch.empty()) {
      service_switch = option;
    } else {
      *errors_ << "Invalid switch " << option << "\n" << Usage();
      return kWrongUse;
    }
  }
  if (config_path_.empty()) {
    if (const char* file = std::getenv("PAGORA_CONFIG"); file != nullptr && *file != '\0') {
      config_path_ = file;
    }
  }
  // A relative name is the caller's working directory's; the program keeps the absolute
  // one (a service's working directory is not the caller's).
  if (!config_path_.empty() && config_path_.front() != '/') {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(config_path_, error);
    if (!error) config_path_ = absolute.string();
  }
  if (service_switch.empty()) return 0;
  ServiceUnitSettings settings = DefaultServiceUnitSettings();
  if (!config_path_.empty()) settings.config_file = config_path_;
  ServiceInstaller installer(std::move(settings));
  return RunServiceSwitch(service_switch, installer, *console_, *errors_) == 0 ? kEndSuccessfully
                                                                               : 1;
}

int InserterApp::Run() {
  const std::string ini_path = ConfigurationPath();
  IniFile ini;
  IniError ini_error;
  const ConfigurationLoad load = LoadConfiguration(ini_path, ini, ini_error);
  CardSetup card_setup = ReadCardSetup(ini);
  // The subtitle pages in use, which the TS output lists in its PMT.
  const auto subtitle_pages = std::make_shared<TsSubtitlePages>();
  card_setup.ts.subtitle_pages = subtitle_pages;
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
  // Temporary files that a crash left behind while pagorad.ini was being replaced.
  std::vector<std::string> stale;
  RemoveStaleTemporaryFiles(ini_path, MatchCase::kExact, stale);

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
    // Page changes sent to the system log one by one a second; the rest are counted.
    int page_changes = static_cast<int>(SystemLogDevice::kDefaultPageChangeLimit);
    if (ini.Get("System", "SystemLogPageChanges", page_changes) && page_changes >= 0) {
      system_log->SetPageChangeLimit(static_cast<std::uint32_t>(page_changes));
    }
    if (system_log->Valid()) {
      const std::string catalogue = program_directory_ + std::string(kMessageCatalogueFileName);
      console << (system_log->RegisterMessageFile(catalogue)
                      ? "System event logging enabled\n"
                      : "Could not register event logging message file: the journal does not "
                        "read " + catalogue + " (the package installs it)\n");
      LogDevice::Register(system_log.get());
    } else {
      system_log.reset();
      log_to_console = 1;
    }
  }
  std::unique_ptr<ConsoleFileLogDevice> console_log;
  if (log_to_console != 0 || log_to_file != 0) {
    // log.txt and its temporary file beside the configuration file: the program
    // directory by default, the state directory under systemd (never the working
    // directory, which is "/" there, nor a read-only program folder).
    const std::string log_directory = ini_path.substr(0, ini_path.rfind('/') + 1);
    console_log = std::make_unique<ConsoleFileLogDevice>(log_to_console != 0, log_to_file != 0,
                                                         log_directory + "log.txt", log_directory);
    LogDevice::Register(console_log.get());
  }

  CardDeviceOpener opener = opener_;
  // The reader of standard output closing it ends the program as a filter ends.
  if (!opener) opener = MakeCardDeviceOpener(card_setup, console, [this] { RequestStop(); });

  // Under systemd: readiness, keep-alives while the field pass moves, and no console keys.
  ServiceNotifier notifier;
  ServiceWatchdog watchdog(notifier);
  ScriptedKeys no_keys;
  ConsoleKeys& keys = notifier.UnderServiceManager() ? no_keys : *keys_;

  int exit_code = 1;
  {
    auto core = std::make_unique<InserterCore>(ini_path, opener, keys, console);
    core->SetErrorConsole(*errors_);
    core->subtitles().SetPagesInUseListener(
        [subtitle_pages](const std::vector<SubtitleService::PageInUse>& pages) {
          std::vector<TsSubtitlePages::Entry> entries;
          for (const auto& p : pages) {
            entries.push_back({static_cast<std::uint16_t>(p.page), p.language});
          }
          subtitle_pages->Publish(std::move(entries));
        });
    const std::string banner = VersionBanner();
    console << banner << "\n";
    if (core->StartUp()) {
      LogMessage(msg::kStarted).AddArgument(banner);
      SetStartTime(Clock::Now().Local());
      notifier.Ready();
      while (Running() && core->MainLoopPass()) {
        watchdog.Pass(core->generator().FieldPasses());
        if (system_log) system_log->FlushSummary();
      }
      notifier.Stopping();
      // Pages that could not be stored are named on the console; the exit code tells
      // whoever started the program that changes were lost.
      const bool stored = core->GoOffAir();
      core.reset();
      if (system_log) system_log->FlushSummary(/*ending=*/true);
      LogMessage{msg::kShutdownComplete};
      exit_code = stored ? 0 : 1;
    }
  }
  if (console_log) LogDevice::Unregister(console_log.get());
  if (system_log) LogDevice::Unregister(system_log.get());
  return exit_code;
}

}  // namespace pagora
