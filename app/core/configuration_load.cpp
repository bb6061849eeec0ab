#include "app/core/configuration_load.h"

#include <filesystem>
#include <system_error>

#include "app/core/card_setup.h"
#include "app/core/inserter_core.h"

namespace pagora {

ConfigurationLoad LoadConfiguration(const std::string& path, IniFile& ini, IniError& error) {
  error.Clear();
  if (ini.Load(path, error)) return ConfigurationLoad::kLoaded;
  // Only "no such name" counts as missing: a dangling link, a folder without access or
  // a file that cannot be read is something the operator put there and must hear about.
  std::error_code status_error;
  const auto status = std::filesystem::symlink_status(path, status_error);
  if (status.type() == std::filesystem::file_type::not_found) {
    error.Clear();
    return ConfigurationLoad::kMissing;
  }
  if (error.ok()) error.Set(IniError::kCannotOpen);  // a refusal without a code
  return ConfigurationLoad::kFailed;
}

std::string ConfigurationFailureText(const std::string& path, const IniError& error) {
  std::string where = error.file.empty() ? path : error.file;
  if (error.line > 0) where += ", line " + std::to_string(error.line);
  return "Error: cannot load configuration file " + path + ": " + where + ": " +
         std::string(error.Text()) + " (" + error.ToString() +
         "); not going on air on built-in defaults. Correct the file, or remove it to run on "
         "the defaults.\n";
}

std::string ConfigurationMissingText(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  const CardSetup card;
  return "Warning: configuration file " + path + " not found; running on the built-in defaults: " +
         "Sleep=" + std::to_string(kDefaultSleepFlag) +
         ", msSleep=" + std::to_string(kDefaultSleepTime) +
         ", logging to the console and the system log, the page repository in " + directory +
         ", page lines " + kDefaultPageLines + ", the " + card.device + " card (" +
         (card.card.ntsc ? "NTSC" : "PAL") + ") with MPEG-TS output to " + card.ts_output + ".\n";
}

}  // namespace pagora
