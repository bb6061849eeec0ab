// The service program's application: reads the command line, creates the log outputs,
// builds the core, brings it on air, runs the main loop until a stop and shuts down.
// Main thread.
#pragma once

#include <functional>
#include <iostream>
#include <string>

#include "app/core/console_keys.h"
#include "app/service_application.h"
#include "inserter/orlex_ttx_pnp_generator.h"

namespace pagora {

class InserterApp final : public ServiceApplication {
 public:
  InserterApp() : ServiceApplication("Pagora") {}

  // The exit code of a command line that is wrong (an unknown switch, -c without a file).
  static constexpr int kWrongUse = 2;

  int Initialise(int argc, char* argv[]) override;
  int Run() override;

  const std::string& program_directory() const { return program_directory_; }
  // The configuration file: -c FILE, else $PAGORA_CONFIG, else pagorad.ini in the program
  // directory.
  std::string ConfigurationPath() const;
  // Tests: another program directory, card, key source and console.
  void SetProgramDirectory(std::string directory) { program_directory_ = std::move(directory); }
  void SetCardDeviceOpener(CardDeviceOpener opener) { opener_ = std::move(opener); }
  // Both console streams become `console`.
  void SetConsole(ConsoleKeys& keys, std::ostream& console) {
    keys_ = &keys;
    console_ = &console;
    errors_ = &console;
  }
  void SetConsole(ConsoleKeys& keys, std::ostream& console, std::ostream& errors) {
    keys_ = &keys;
    console_ = &console;
    errors_ = &errors;
  }
  void SetKeys(ConsoleKeys& keys) { keys_ = &keys; }

  // The command-line help: what the program does and the switches that work here.
  std::string Usage() const;

 private:
  std::string program_directory_;
  std::string config_path_;  // from -c or PAGORA_CONFIG
  CardDeviceOpener opener_;
  ConsoleKeys default_keys_;
  ConsoleKeys* keys_ = &default_keys_;
  std::ostream* console_ = &std::cout;
  // Warnings and errors; every console line while standard output carries an output.
  std::ostream* errors_ = &std::cerr;
};

}  // namespace pagora
