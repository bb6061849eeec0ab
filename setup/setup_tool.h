// The setup tool pagoinst: checks that the inserter card named in pagorad.ini is there,
// writes an address into the addresses of the editorial servers (every NET link of
// "Communication" and "RAPCommunication") only when asked to, and offers to install the
// service program as a systemd service ("pagorad -c FILE -I", the program beside
// pagoinst, so that the unit reads the file this run edited). The editorial and RAP
// protocols carry passwords in clear bytes, so addresses are never opened to the
// network without a question. Messages go to the console: information to standard
// output, errors to standard error. Every failure ends the run at once with exit code 1;
// what was written before stays written.
// Main thread; one run per process.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "setup/host_address.h"

namespace pagora {

struct SetupOptions {
  bool verbose = false;                     // "-v": report each step
  bool yes = false;                         // "--yes": install the service without asking
  std::string config_file = "pagorad.ini";  // "-I FILE" or "-IFILE"; relative to the current folder
  // "--address ADDR": the address written into the links; "host" for the host's own
  // address as looked up. Empty: the addresses stay unless a terminal user agrees.
  std::string address;
};

// The exit codes of pagoinst.
inline constexpr int kSetupSucceeded = 0;
inline constexpr int kSetupFailed = 1;
inline constexpr int kSetupWrongUse = 2;

struct SetupCommandLine {
  enum class Action { kRun, kHelp, kWrongUse };
  Action action = Action::kRun;
  SetupOptions options;
  std::string text;  // the usage for kHelp, what is wrong and the usage for kWrongUse
};

// The command line of pagoinst: -h/--help, -v, --yes, -I FILE (or -IFILE), --address ADDR.
SetupCommandLine ParseSetupCommandLine(const std::vector<std::string>& arguments);

class SetupTool {
 public:
  static constexpr std::string_view kInstallQuestion =
      "Do you want to install Pagora as a systemd service ?";
  static constexpr std::string_view kClearTextWarning =
      "The editorial (ROZ/Uzo) and RAP protocols carry user names and passwords in clear "
      "bytes: open them to the network only where it is trusted.";

  // What the tool reaches outside the configuration file; tests replace parts of it.
  struct System {
    std::function<HostAddressResult()> look_up_address = LookUpHostAddress;
    // Standard input and output are a terminal, so a question can be asked.
    std::function<bool()> on_terminal;
    // The answer line to the question; false at the end of input.
    std::function<bool(std::string&)> read_answer;
    // Runs a program (no shell) and waits for it: its exit code, or -1 with errno set
    // when it could not be started.
    std::function<int(const std::vector<std::string>&)> run_program;
    // Where pagorad is: pagoinst's own folder, with a trailing "/".
    std::string program_directory;

    // The real console, process start and folder of the running program.
    static System Default();
  };

  SetupTool(SetupOptions options, std::ostream& out, std::ostream& err,
            System system = System::Default());

  // The whole run; the process exit code (kSetupSucceeded or kSetupFailed).
  int Run();

 private:
  // The address to write into the links; empty to keep them. False on a failure (said).
  bool ChooseAddress(const std::vector<std::string>& current, std::string& address);
  bool Ask(std::string_view question);
  bool CheckCard(const std::string& device);
  bool OfferInstall();
  void Info(std::string_view text);
  int Fail(std::string_view text);

  SetupOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  System system_;
};

}  // namespace pagora
