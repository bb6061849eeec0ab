#include "setup/setup_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <utility>

#include "base/ini_file.h"
#include "base/text.h"
#include "platform/program_directory.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace pagora {
namespace {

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

SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& arguments) {
  SetupCommandLine result;
  SetupOptions& options = result.options;
  CLI::App app{
      "Checks the inserter card that pagorad.ini names, sets the editorial and RAP "
      "links' addresses when asked to, and installs pagorad as a systemd service that reads "
      "the same file.",
      "pagoinst"};
  app.add_flag("-v,--verbose", options.verbose, "Report each step");
  app.add_flag("--yes", options.yes, "Install the service without asking");
  app.add_option("-I,--config", options.config_file,
                 "The configuration file to check and edit (default: pagorad.ini in the current "
                 "folder); the installed service reads this file");
  app.add_option("--address", options.address,
                 "Write ADDR into the links' addresses ('host': this host's own address); "
                 "without it they stay as they are unless you agree on a terminal")
      ->type_name("ADDR")
      ->check([](const std::string& value) -> std::string {
        if (value == "host") return {};
        unsigned char bytes[sizeof(in6_addr)];
        if (::inet_pton(AF_INET, value.c_str(), bytes) == 1 ||
            ::inet_pton(AF_INET6, value.c_str(), bytes) == 1) {
          return {};
        }
        return "not an IPv4 or IPv6 address, nor 'host': " + value;
      });
  app.footer(
      "Exit codes: 0 success, 1 failure (the reason on standard error), 2 wrong use.\n"
      "The editorial and RAP protocols carry passwords in clear bytes: keep their addresses "
      "on 127.0.0.1 unless the network is trusted.");
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.action = SetupCommandLine::Action::kHelp;
    result.text = app.help();
  } catch (const CLI::ParseError& error) {
    result.action = SetupCommandLine::Action::kWrongUse;
    result.text = std::string("pagoinst: ") + error.what() + "\n" + app.help();
  }
  if (result.action == SetupCommandLine::Action::kRun && options.config_file.empty()) {
    result.action = SetupCommandLine::Action::kWrongUse;
    result.text = "pagoinst: -I needs a file name\n" + app.help();
  }
  return result;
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
  if (UpperCase(device) == "VIRTUAL") {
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
  UniqueFd card(::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!card.Valid()) {
    const int error_number = errno;
    Fail("Could not open device node " + device + ". Error:" + std::to_string(error_number));
    return false;
  }
  card.Reset();
  Info("Device node for card: " + device);
  return true;
}

bool SetupTool::Ask(std::string_view question) {
  out_ << question << " [y/N] " << std::flush;
  std::string answer;
  if (!system_.read_answer || !system_.read_answer(answer)) return false;
  const std::size_t end = answer.find_last_not_of(" \t\r");
  const std::string word = UpperCase(answer.substr(0, end == std::string::npos ? 0 : end + 1));
  return word == "Y" || word == "YES";
}

bool SetupTool::ChooseAddress(const std::vector<std::string>& current, std::string& address) {
  address.clear();
  const bool asked_for_host = options_.address == "host";
  if (!options_.address.empty() && !asked_for_host) {
    address = options_.address;
    return true;
  }
  const bool on_terminal = system_.on_terminal && system_.on_terminal();
  if (!asked_for_host && !on_terminal) {
    Info("The links' addresses stay as they are (--address ADDR writes another)");
    return true;
  }
  const HostAddressResult host = system_.look_up_address();
  std::string failure;
  switch (host.status) {
    case HostAddressResult::Status::kNoHostName:
      failure = "Could not get host name: Error " + std::to_string(host.error_number);
      break;
    case HostAddressResult::Status::kNoAddress:
      failure = "Could not get address for " + host.host_name;
      break;
    case HostAddressResult::Status::kOk:
      break;
  }
  if (!failure.empty()) {
    if (asked_for_host) {
      Fail(failure);
      return false;
    }
    Info(failure + "; the links' addresses stay as they are");
    return true;
  }
  Info("System IP-address: " + host.address);
  if (asked_for_host) {
    address = host.address;
    return true;
  }
  std::string now;
  for (const std::string& a : current) now += (now.empty() ? "" : ", ") + a;
  out_ << kClearTextWarning << "\n";
  if (Ask("Write this host's address " + host.address + " into the editorial and RAP links (now " +
          now + ") ?")) {
    address = host.address;
  } else {
    Info("The links' addresses stay as they are");
  }
  return true;
}

bool SetupTool::OfferInstall() {
  bool install = options_.yes;
  if (!install) {
    if (!system_.on_terminal || !system_.on_terminal()) {
      Info("The service was not installed: not asked without a terminal (--yes installs it)");
      return true;
    }
    install = Ask(kInstallQuestion);
  }
  if (!install) return true;
  // The unit reads the file this run checked and edited, by its absolute name.
  std::error_code error;
  const std::filesystem::path config = std::filesystem::absolute(options_.config_file, error);
  const std::vector<std::string> command = {system_.program_directory + "pagorad", "-c",
                                            error ? options_.config_file : config.string(), "-I"};
  const int code = system_.run_program ? system_.run_program(command) : -1;
  if (code < 0) {
    Fail("Could not execute '" + command[0] + " -c " + command[2] + " -I'");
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
  if (!CheckCard(device)) return kSetupFailed;

  // The link names first: setting a key inserts entries, which moves the cursor's places.
  std::vector<std::string> net_links;
  IniFile::KeyCursor cursor(ini);
  for (bool more = cursor.First("Communication"); more; more = cursor.Next()) {
    if (UpperCase(cursor.Value()) == "NET") net_links.push_back(cursor.Name());
  }
  std::string rap_address;
  const bool has_rap = ini.Get("RAPCommunication", "Address", rap_address);
  std::vector<std::string> current;
  for (const std::string& link : net_links) {
    std::string value = "no address";
    ini.Get(link, "Address", value);
    current.push_back(link + " " + value);
  }
  if (has_rap) current.push_back("RAP " + rap_address);
  if (current.empty()) {
    Info("No editorial or RAP link to set an address for");
  } else {
    std::string address;
    if (!ChooseAddress(current, address)) return kSetupFailed;
    if (!address.empty()) {
      for (const std::string& link : net_links) {
        if (!ini.Set(link, "Address", address)) return Fail("Could not write " + name);
      }
      if (has_rap && !ini.Set("RAPCommunication", "Address", address)) {
        return Fail("Could not write " + name);
      }
      if (!ini.Save(name, error)) return Fail("Could not write " + name);
      Info(name + " updated successfully");
    }
  }
  return OfferInstall() ? kSetupSucceeded : kSetupFailed;
}

}  // namespace pagora
