// Loading pagorad.ini at start-up, and the console texts for its two outcomes that do
// not give a loaded file: a missing file (a warning; the built-in defaults apply) and a
// file that exists but cannot be loaded (an error; the program must not go on air on
// defaults then, since the repository, outputs and logging the operator configured
// would silently be replaced). Main thread, at start-up.
#pragma once

#include <string>

#include "base/ini_error.h"
#include "base/ini_file.h"

namespace pagora {

enum class ConfigurationLoad { kLoaded, kMissing, kFailed };

// Loads the file into ini. kMissing when nothing of that name exists (ini is left
// empty); kFailed, with error filled, when the file exists but cannot be loaded
// (unreadable, a syntax error, a missing or looping include, ...).
ConfigurationLoad LoadConfiguration(const std::string& path, IniFile& ini, IniError& error);

// "Error: cannot load configuration file <path>: <where>: <text> (<category.code>)..."
// where <where> is the failing file (the main file when the error names none) and its
// line when known. Ends with "\n".
std::string ConfigurationFailureText(const std::string& path, const IniError& error);

// The warning for a missing file, naming the defaults that apply. Ends with "\n".
std::string ConfigurationMissingText(const std::string& path);

}  // namespace pagora
