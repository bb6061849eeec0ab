// The folder of the running executable, where the service program keeps its
// configuration file, its log file and its message text file. Any thread may call it.
#pragma once

#include <string>
#include <string_view>

namespace pagora {

// The directory of the running executable with a trailing "/", for example
// "/opt/pagora/bin/". "./" when the executable cannot be found.
std::string ProgramDirectory();

// directory with "/" added unless it is empty or already ends in "/" or "\\".
std::string WithTrailingSeparator(std::string_view directory);

}  // namespace pagora
