#include "setup/setup_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <utility>

#include "app/ini_file.h"
#include "platform/program_directory.h"

extern char** environ;

namespace pagora {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int RunAndWait(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

SetupOptions ParseSetupCommandLine(const std::vector<std::string>& arguments) {
  SetupOptions options;
  std::string line;
  for (const std::string& argument : arguments) {
    if (argument == "--yes") {
      options.yes = true;
      continue;
    }
    if (!line.empty()) line += ' ';
    line += argument;
  }
  std::string_view rest = line;
  if (rest.substr(0, 2) == "-v" && (rest.size() == 2 || IsBlank(rest[2]))) {
    options.verbose = true;
    rest.remove_prefix(2);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  }
  if (rest.substr(0, 2) == "-I" && rest.size() > 2)
    options.config_file = std::string(rest.substr(2));
  return options;
}

SetupTool::System SetupTool::System::Default() {
  System system;
  system.on_terminal = [] { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; };
  system.read_answer = [](std::string& answer) {
    return static_cast<bool>(std::getline(std::cin, answer));
  };
  system.run_program = RunAndWait;
  system.program_directory = ProgramDirectory();
  return system;
}

SetupTool::SetupTool(SetupOptions options, std::ostream& out, std::ostream& err, System system)
    : options_(std::move(options)), out_(out), err_(err), system_(std::move(system)) {}

void SetupTool::Info(std::string_view text) {
  if (options_.verbose) out_ << text << "\n";
}

int SetupTool::Fail(std::string_view text) {
  err_ << text << "\n";
  return 1;
}

bool SetupTool::CheckCard(const std::string& device) {
  if (Upper(device) == "VIRTUAL") {
    Info("Card: virtual inserter card");
    return true;
  }
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) {
      Fail(
          "No Pagora generator card has been installed. Please install a generator card and "
          "try again");
    } else {
      Fail("Could not open device node " + device + ". Error:" + std::to_string(error_number));
    }
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    Fail("No Pagora generator card is currently installed");
    return false;
  }
  // Opened and closed at once: the card is only looked at, its driver is not asked anything.
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error_number = errno;
    Fail("Could not open device node " + device + ". Error:" + std::to_string(error_number));
    return false;
  }
  ::close(fd);
  Info("Device node for card: " + device);
  return true;
}

bool SetupTool::OfferInstall() {
  bool install = options_.yes;
  if (!install) {
    if (!system_.on_terminal || !system_.on_terminal()) {
      Info("The service was not installed: not asked without a terminal (--yes installs it)");
      return true;
    }
    out_ << kInstallQuestion << " [y/N] " << std::flush;
    std::string answer;
    if (system_.read_answer && system_.read_answer(answer)) {
      const std::size_t end = answer.find_last_not_of(" \t\r");
      const std::string word = Upper(answer.substr(0, end == std::string::npos ? 0 : end + 1));
      install = word == "Y" || word == "YES";
    }
  }
  if (!install) return true;
  const std::vector<std::string> command = {system_.program_directory + "pagorad", "-I"};
  const int code = system_.run_program ? system_.run_program(command) : -1;
  if (code < 0) {
    Fail("Could not execute '" + command[0] + " " + command[1] + "'");
    return false;
  }
  // pagorad says itself whether the installation worked.
  return code == 0;
}

int SetupTool::Run() {
  const std::string& name = options_.config_file;
  IniFile ini;
  IniError error;
  if (!ini.Load(name, error)) return Fail("Could not open configuration file " + name);

  std::string device = "virtual";
  ini.Get("Card", "Device", device);
  if (!CheckCard(device)) return 1;

  const HostAddressResult host = system_.look_up_address();
  switch (host.status) {
    case HostAddressResult::Status::kNoHostName:
      return Fail("Could not get host name: Error " + std::to_string(host.error_number));
    case HostAddressResult::Status::kNoAddress:
      return Fail("Could not get address for " + host.host_name);
    case HostAddressResult::Status::kOk:
      break;
  }
  Info("System IP-address: " + host.address);

  // The link names first: setting a key inserts entries, which moves the cursor's places.
  std::vector<std::string> net_links;
  IniFile::KeyCursor cursor(ini);
  for (bool more = cursor.First("Communication"); more; more = cursor.Next()) {
    if (Upper(cursor.Value()) == "NET") net_links.push_back(cursor.Name());
  }
  for (const std::string& link : net_links) {
    if (!ini.Set(link, "Address", host.address)) return Fail("Could not write " + name);
  }
  std::string rap_address;
  if (ini.Get("RAPCommunication", "Address", rap_address) &&
      !ini.Set("RAPCommunication", "Address", host.address)) {
    return Fail("Could not write " + name);
  }
  if (!ini.Save(name, error)) return Fail("Could not write " + name);
  Info(name + " updated successfully");

  return OfferInstall() ? 0 : 1;
}

}  // namespace pagora
