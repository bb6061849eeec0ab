// The command line of a load tool: named whole numbers within a range, switches and
// words from a list ("--seconds 20", "--seconds=20", "--monitor"), parsed by CLI11.
// A wrong command line prints what was wrong and the usage; "--help" prints the usage.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace pagora::bench {

class LoadToolOptions {
 public:
  explicit LoadToolOptions(const std::string& description) : app_(description) {}

  void Number(const std::string& name, int& value, int low, int high, const std::string& help) {
    app_.add_option(name, value, help)->check(CLI::Range(low, high))->capture_default_str();
  }
  void Switch(const std::string& name, bool& value, const std::string& help) {
    app_.add_flag(name, value, help);
  }
  void Word(const std::string& name, std::string& value, const std::vector<std::string>& words,
            const std::string& help) {
    app_.add_option(name, value, help)->check(CLI::IsMember(words))->capture_default_str();
  }

  // True when the tool is to run. Otherwise exit_code is what the tool returns: 0 after
  // "--help", 2 after a wrong command line.
  bool Parse(int argc, char** argv, int& exit_code) {
    try {
      app_.parse(argc, argv);
      return true;
    } catch (const CLI::ParseError& error) {
      exit_code = app_.exit(error) == 0 ? 0 : 2;
      return false;
    }
  }

  // For a check across options after Parse: the usage, on stderr.
  void PrintUsage() const { std::fputs(app_.help().c_str(), stderr); }

 private:
  CLI::App app_;
};

}  // namespace pagora::bench
