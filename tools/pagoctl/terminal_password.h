// Reading a password from the controlling terminal with echo switched off; the
// terminal's settings come back afterwards, also when the read fails. Main thread.
#pragma once

#include <string>
#include <string_view>

namespace pagora {

// Writes the prompt to the terminal and reads one line. False when the process has no
// terminal (a script without one must use a file or the environment).
bool ReadPasswordFromTerminal(std::string_view prompt, std::string& password);

}  // namespace pagora
