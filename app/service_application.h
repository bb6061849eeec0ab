// The frame of the service program: the one application object of the process, the
// program entry that runs it, and the running flag that stops it. The program creates
// its application (InserterApp) as a static object; main() calls Main().
//
// There is no service control manager: from a console and under systemd alike the
// program runs Initialise and Run in the foreground, and SIGTERM (systemd's stop) or
// SIGINT (Ctrl-C) clears the running flag, which Run reads once per main-loop pass.
// Running() and RequestStop() may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pagora {

class ServiceApplication {
 public:
  // Becomes the instance of the process. When one exists already, prints "Only one
  // instantce of ServiceApplication allowed" on standard error and leaves that one in
  // place.
  explicit ServiceApplication(std::string_view service_name);
  virtual ~ServiceApplication();
  ServiceApplication(const ServiceApplication&) = delete;
  ServiceApplication& operator=(const ServiceApplication&) = delete;

  // Initialise's answer that ends the program with exit code 0 without running (help).
  static constexpr int kEndSuccessfully = -1;

  // Handles the command line. 0: go on and run; kEndSuccessfully: end with exit code 0;
  // anything else ends the program with that exit code.
  virtual int Initialise(int argc, char* argv[]) = 0;
  // Runs while Running() holds; returns the exit code.
  virtual int Run() = 0;

  // The program entry: returns the exit code. 1 with "Can't run. No ServiceApplication
  // instants created" on standard error when no instance exists. Otherwise Initialise,
  // which may end the program at once (see there), and when it returns 0: the running
  // flag is set, the stop signals are handled, the console is switched to single keys
  // while standard input is a terminal, Run is called, and all of it is undone again
  // before its result is returned.
  static int Main(int argc, char* argv[]);

  static ServiceApplication* Instance();

  const std::string& ServiceName() const { return service_name_; }

  // Run may go on.
  bool Running() const;
  // Asks Run to end at its next pass: the stop control. Async-signal-safe.
  void RequestStop();

 private:
  const std::string service_name_;
};

}  // namespace pagora
