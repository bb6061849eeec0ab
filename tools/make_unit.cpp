// Build tool: prints the systemd unit that the package ships, made by the code that
// "pagorad -I" writes its unit with, so that the two never differ but for the first
// comment line. Usage: make_unit PROGRAM CONFIG_FILE (both absolute).
#include <iostream>
#include <string>

#include "app/service_install.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "Usage: make_unit PROGRAM CONFIG_FILE\n";
    return 2;
  }
  pagora::ServiceUnitSettings settings;
  settings.program = argv[1];
  settings.config_file = argv[2];
  std::string unit = pagora::ServiceUnitText(settings);
  if (unit.empty()) {
    std::cerr << "make_unit: these settings cannot be written into a unit\n";
    return 1;
  }
  // The text's first line says who wrote it.
  unit.replace(0, unit.find('\n'),
               "# Shipped with the pagora package, not enabled; \"pagorad -I\" writes the same "
               "unit into /etc/systemd/system, which then takes its place.");
  std::cout << unit;
  return std::cout.good() ? 0 : 1;
}
