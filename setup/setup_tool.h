// The setup tool pagoinst: checks that the inserter card named in pagorad.ini is there,
// writes the host's address into the addresses of the editorial servers (every NET link
// of "Communication" and "RAPCommunication"), and offers to install the service program
// as a systemd service ("pagorad -I", the program beside pagoinst). Messages go to the
// console: information to standard output, errors to standard error. Every failure ends
// the run at once with exit code 1; what was written before stays written.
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
  std::string config_file = "pagorad.ini";  // "-I<file>"; relative to the current folder
};

// The command line: optional "-v" at the very start, then blanks, then optionally "-I"
// directly followed by the configuration file name (the rest of the line, unchanged);
// anything else is ignored. The arguments are joined with blanks into that line first;
// an argument "--yes" is taken out before.
SetupOptions ParseSetupCommandLine(const std::vector<std::string>& arguments);

class SetupTool {
 public:
  static constexpr std::string_view kInstallQuestion =
      "Do you want to install Pagora as a systemd service ?";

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

  // The whole run; the process exit code (0 success, 1 any failure).
  int Run();

 private:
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
