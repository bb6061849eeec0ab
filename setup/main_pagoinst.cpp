// Entry point of the setup tool.
#include <iostream>
#include <string>
#include <vector>

#include "setup/setup_tool.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const pagora::SetupCommandLine command_line = pagora::ParseSetupCommandLine(arguments);
  switch (command_line.action) {
    case pagora::SetupCommandLine::Action::kHelp:
      std::cout << command_line.text;
      return pagora::kSetupSucceeded;
    case pagora::SetupCommandLine::Action::kWrongUse:
      std::cerr << command_line.text;
      return pagora::kSetupWrongUse;
    case pagora::SetupCommandLine::Action::kRun:
      break;
  }
  pagora::SetupTool tool(command_line.options, std::cout, std::cerr);
  return tool.Run();
}
