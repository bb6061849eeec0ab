// Entry point of the setup tool.
#include <iostream>
#include <string>
#include <vector>

#include "setup/setup_tool.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  pagora::SetupTool tool(pagora::ParseSetupCommandLine(arguments), std::cout, std::cerr);
  return tool.Run();
}
