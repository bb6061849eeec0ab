#include "app/service_install.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "platform/program_directory.h"

extern char** environ;

namespace pagora {
namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// A value systemd takes as it stands: "%" starts a specifier, so it is doubled.
std::string EscapeSpecifiers(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// One word of a command line: specifiers and "$" escaped, and quoted when it holds
// blanks, quotes or backslashes.
std::string CommandWord(std::string_view word) {
  std::string escaped;
  for (char c : word) {
    if (c == '%') {
      escaped += "%%";
    } else if (c == '$') {
      escaped += "$$";
    } else if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else {
      escaped += c;
    }
  }
  if (word.empty() || word.find_first_of(" \t\"'\\;") != std::string_view::npos) {
    return "\"" + escaped + "\"";
  }
  return escaped;
}

// A name of letters, digits and "-", "_", "." only (unit, user and state directory).
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string ErrorText(int error_number) {
  return std::strerror(error_number);
}

}  // namespace

std::string ServiceUnitSettings::StatePath() const {
  return "/var/lib/" + state_directory;
}

std::string ServiceUnitSettings::ConfigPath() const {
  return config_file.empty() ? StatePath() + "/pagorad.ini" : config_file;
}

ServiceUnitSettings DefaultServiceUnitSettings() {
  ServiceUnitSettings settings;
  settings.program = ProgramDirectory() + "pagorad";
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  settings.dynamic_user =
      ::getpwnam_r(settings.user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr;
  return settings;
}

std::string ServiceUnitText(const ServiceUnitSettings& s) {
  if (s.program.empty() || s.program.front() != '/' || HasLineBreak(s.program) ||
      HasLineBreak(s.config_file) || HasLineBreak(s.description) || !IsPlainName(s.unit_name) ||
      !IsPlainName(s.user) || !IsPlainName(s.state_directory) || s.watchdog_seconds == 0) {
    return {};
  }
  const std::string state = EscapeSpecifiers(s.StatePath());
  std::string u;
  u += "# Written by \"pagorad -I\"; \"pagorad -U\" removes it.\n";
  u += "[Unit]\n";
  u += "Description=" + EscapeSpecifiers(s.description) + "\n";
  u += "Wants=network-online.target\n";
  u += "After=network-online.target\n";
  u += "\n[Service]\n";
  // READY=1 once on air, STOPPING=1 at shutdown, WATCHDOG=1 while the field pass runs.
  u += "Type=notify\n";
  u += "NotifyAccess=main\n";
  u += "ExecStart=" + CommandWord(s.program) + " -c " + CommandWord(s.ConfigPath()) + "\n";
  u += "WatchdogSec=" + std::to_string(s.watchdog_seconds) + "s\n";
  u += "Restart=on-failure\n";
  u += "RestartSec=2s\n";
  u += "TimeoutStartSec=60s\n";
  // The orderly shutdown writes pending pages and waits 2 s at most for the field thread.
  u += "KillSignal=SIGTERM\n";
  u += "TimeoutStopSec=30s\n";
  // The package's system user; without one, a user allocated for each run.
  u += "User=" + s.user + "\n";
  u += "Group=" + s.user + "\n";
  if (s.dynamic_user) u += "DynamicUser=yes\n";
  // Serial ports of ASTET links.
  u += "SupplementaryGroups=dialout\n";
  // The configuration file, the secrets file beside it and the repository; log.txt and
  // any other relative name land in the state directory too.
  u += "StateDirectory=" + s.state_directory + " " + s.state_directory + "/repository\n";
  u += "StateDirectoryMode=0750\n";
  u += "WorkingDirectory=" + state + "\n";
  u += "UMask=0027\n";
  // The field thread asks for real-time scheduling.
  u += "LimitRTPRIO=99\n";
  // Descriptors for the connection caps (64 a ROZ/Uzo link, eight links; 16 RAP; 32
  // monitor) and 256 files, serial ports and devices, with room to spare: a peer that
  // fills its cap cannot take the descriptor a page file needs.
  u += "LimitNOFILE=" + std::to_string(kServiceOpenFiles) + "\n";
  // The monitor's bounds (docs/monitor.md) and a full carousel fit many times over; a
  // fault that grows without end ends in a restart, not in the host swapping.
  u += "MemoryMax=" + std::to_string(kServiceMemoryMaxMiB) + "M\n";
  u += "MemorySwapMax=0\n";
  u += "NoNewPrivileges=yes\n";
  u += "CapabilityBoundingSet=\n";
  u += "ProtectSystem=strict\n";
  u += "ProtectHome=yes\n";
  u += "PrivateTmp=yes\n";
  u += "ProtectKernelTunables=yes\n";
  u += "ProtectKernelModules=yes\n";
  u += "ProtectKernelLogs=yes\n";
  u += "ProtectControlGroups=yes\n";
  u += "ProtectClock=yes\n";
  u += "ProtectHostname=yes\n";
  // Its own processes only, and of /proc only those (the program finds its folder
  // through /proc/self/exe).
  u += "ProtectProc=invisible\n";
  u += "ProcSubset=pid\n";
  u += "PrivateMounts=yes\n";
  u += "RestrictNamespaces=yes\n";
  u += "RestrictSUIDSGID=yes\n";
  u += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
  u += "LockPersonality=yes\n";
  u += "MemoryDenyWriteExecute=yes\n";
  u += "RemoveIPC=yes\n";
  u += "SystemCallArchitectures=native\n";
  u += "SystemCallFilter=@system-service\n";
  // No owner or identity changes; @resources stays for the real-time scheduling.
  u += "SystemCallFilter=~@privileged\n";
  u += "SystemCallErrorNumber=EPERM\n";
  u += "\n[Install]\n";
  u += "WantedBy=multi-user.target\n";
  return u;
}

ServiceInstaller::ServiceInstaller(ServiceUnitSettings settings) : settings_(std::move(settings)) {
  const char* directory = std::getenv(kUnitDirectoryVariable);
  if (directory != nullptr && *directory != '\0') {
    unit_directory_ = directory;
  } else {
    unit_directory_ = kDefaultUnitDirectory;
    // systemd is told only where it runs.
    struct stat st {};
    tell_service_manager_ = ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }
  unit_path_ = WithTrailingSeparator(unit_directory_) + settings_.unit_name;
}

ServiceInstaller::ServiceInstaller(ServiceUnitSettings settings, std::string unit_directory,
                                   bool tell_service_manager)
    : settings_(std::move(settings)),
      unit_directory_(std::move(unit_directory)),
      tell_service_manager_(tell_service_manager) {
  unit_path_ = WithTrailingSeparator(unit_directory_) + settings_.unit_name;
}

bool ServiceInstaller::Install() {
  failure_.clear();
  const std::string text = ServiceUnitText(settings_);
  if (text.empty()) {
    failure_ = "The service settings cannot be written into a unit";
    return false;
  }
  // The unit appears whole or not at all: a temporary file is written and flushed, then
  // linked in under the unit's name, which fails when that name exists already.
  const std::string temp = unit_path_ + ".tmp" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int error_number = 0;
  const ReplaceResult written = WriteNewFileDurably(temp, text, 0644, &error_number);
  if (written == ReplaceResult::kCannotCreate) {
    failure_ = "Cannot create a file in " + unit_directory_ + ": " + ErrorText(error_number);
    return false;
  }
  bool ok = written == ReplaceResult::kDone;
  if (ok && ::link(temp.c_str(), unit_path_.c_str()) != 0) {
    ok = false;
    error_number = errno;
  }
  ::unlink(temp.c_str());
  if (!ok) {
    failure_ = error_number == EEXIST
                   ? unit_path_ + " exists already"
                   : "Cannot write " + unit_path_ + ": " + ErrorText(error_number);
    return false;
  }
  RunSystemctl("daemon-reload");
  return true;
}

bool ServiceInstaller::Uninstall() {
  failure_.clear();
  struct stat st {};
  if (::lstat(unit_path_.c_str(), &st) != 0) {
    failure_ = errno == ENOENT ? unit_path_ + " does not exist"
                               : "Cannot read " + unit_path_ + ": " + ErrorText(errno);
    return false;
  }
  // Disabling first removes the links that would otherwise point at nothing.
  RunSystemctl("disable");
  if (::unlink(unit_path_.c_str()) != 0) {
    failure_ = "Cannot remove " + unit_path_ + ": " + ErrorText(errno);
    return false;
  }
  RunSystemctl("daemon-reload");
  return true;
}

void ServiceInstaller::RunSystemctl(std::string_view verb) {
  if (!tell_service_manager_) return;
  for (const char* tool : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (::access(tool, X_OK) != 0) continue;
    std::string arg0 = "systemctl";
    std::string arg1 = "--quiet";
    std::string arg2(verb);
    std::string arg3 = settings_.unit_name;
    std::vector<char*> argv = {arg0.data(), arg1.data(), arg2.data()};
    if (verb != "daemon-reload") argv.push_back(arg3.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, tool, nullptr, nullptr, argv.data(), environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
}

int RunServiceSwitch(std::string_view option, ServiceInstaller& installer, std::ostream& out,
                     std::ostream& err) {
  bool ok = false;
  if (option == "-I") {
    ok = installer.Install();
    out << (ok ? ServiceInstaller::kInstalledText : ServiceInstaller::kInstallFailedText) << "\n";
  } else if (option == "-U") {
    ok = installer.Uninstall();
    out << (ok ? ServiceInstaller::kUninstalledText : ServiceInstaller::kUninstallFailedText)
        << "\n";
  } else {
    err << "Invalid switch \nUsage: PAGORAD [[-I]|[-U]]\n";
    return 1;
  }
  if (!ok && !installer.failure().empty()) err << installer.failure() << "\n";
  return ok ? 0 : 1;
}

}  // namespace pagora
