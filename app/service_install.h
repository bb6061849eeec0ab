// Installing and removing the service program as a systemd service: "pagorad -I" writes a
// unit file for the program as installed, "pagorad -U" removes it. The unit starts the
// program as a notify service with a watchdog, under a dedicated user, with its state
// (configuration file, secrets file, repository) in a state directory that is also its
// working directory, and with the sandbox a network daemon gets.
//
// Main thread (the program runs it once, before anything else).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace pagora {

// LimitNOFILE and MemoryMax of the unit.
inline constexpr std::uint32_t kServiceOpenFiles = 2048;
inline constexpr std::uint32_t kServiceMemoryMaxMiB = 1024;

struct ServiceUnitSettings {
  std::string unit_name = "pagora.service";
  std::string description = "Pagora teletext inserter";
  // Absolute path of the program the unit starts.
  std::string program;
  // Below /var/lib: holds the configuration file, the secrets file beside it, and the
  // repository (a "Path" relative to the configuration file's folder lands there too).
  std::string state_directory = "pagora";
  // The configuration file given with -c; empty: pagorad.ini in the state directory.
  std::string config_file;
  // The service's user and group: a system user of that name where one exists,
  // otherwise one that the service manager allocates while the service runs.
  std::string user = "pagora";
  // No system user of that name exists (a source install without the package): the
  // service manager allocates one for each run (DynamicUser=yes), and keeps the state
  // directory in /var/lib/private with /var/lib/<state_directory> linking to it. With
  // the package's system user the unit runs as that user and the folder stays in place.
  bool dynamic_user = false;
  std::uint32_t watchdog_seconds = 10;

  // /var/lib/<state_directory>
  std::string StatePath() const;
  // config_file, or pagorad.ini in StatePath().
  std::string ConfigPath() const;
};

// The settings for the running program: ProgramDirectory() + "pagorad", a dynamic user
// unless the system has a user of that name.
ServiceUnitSettings DefaultServiceUnitSettings();

// The unit text; empty when a setting cannot be written into a unit (a line feed, a
// relative program path, an empty name).
std::string ServiceUnitText(const ServiceUnitSettings& settings);

class ServiceInstaller {
 public:
  static constexpr std::string_view kDefaultUnitDirectory = "/etc/systemd/system";
  // Names another unit directory (tests, staging roots).
  static constexpr const char* kUnitDirectoryVariable = "PAGORA_UNIT_DIR";

  // The switch texts on the console.
  static constexpr std::string_view kInstalledText =
      "Pagora successfully installed as a systemd service";
  static constexpr std::string_view kInstallFailedText =
      "Failed to install Pagora as a systemd service";
  static constexpr std::string_view kUninstalledText = "Pagora uninstalled as a systemd service";
  static constexpr std::string_view kUninstallFailedText =
      "Could not uninstall Pagora as a systemd service";

  // The unit directory is $PAGORA_UNIT_DIR when set, else /etc/systemd/system. Only
  // for the latter is systemd told (daemon-reload, and disable before a removal).
  explicit ServiceInstaller(ServiceUnitSettings settings = DefaultServiceUnitSettings());
  ServiceInstaller(ServiceUnitSettings settings, std::string unit_directory,
                   bool tell_service_manager);

  // Writes the unit. Fails when a unit of that name exists already (install twice), when
  // the settings cannot be written, or when the file cannot be created; the file appears
  // whole or not at all.
  bool Install();
  // Removes the unit (disabling it first). Fails when there is none.
  bool Uninstall();

  const std::string& unit_path() const { return unit_path_; }
  const ServiceUnitSettings& settings() const { return settings_; }
  // Why the last Install or Uninstall failed, for standard error; empty after success.
  const std::string& failure() const { return failure_; }

 private:
  void RunSystemctl(std::string_view verb);

  ServiceUnitSettings settings_;
  std::string unit_directory_;
  std::string unit_path_;
  bool tell_service_manager_ = false;
  std::string failure_;
};

// "-I" or "-U" as the service program's command line gives them: installs or removes
// the unit and writes the switch text (and on failure the reason) to the streams.
// Returns the exit code: 0 on success, 1 on failure.
int RunServiceSwitch(std::string_view option, ServiceInstaller& installer, std::ostream& out,
                     std::ostream& err);

}  // namespace pagora
