#include "tools/pagoctl/password_source.h"

#include <cstdlib>
#include <fstream>

#include "tools/pagoctl/terminal_password.h"

namespace pagora {

PasswordSources SystemPasswordSources() {
  PasswordSources sources;
  sources.environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  sources.prompt = [](std::string_view prompt, std::string& password) {
    return ReadPasswordFromTerminal(prompt, password);
  };
  return sources;
}

PasswordResult ResolvePassword(const std::string& password_file, std::string_view user,
                               const PasswordSources& sources) {
  PasswordResult result;
  if (!password_file.empty()) {
    std::ifstream in(password_file, std::ios::binary);
    if (!in) {
      result.error = password_file + ": cannot be read";
      return result;
    }
    std::string line;
    std::getline(in, line);
    if (in.bad()) {
      result.error = password_file + ": cannot be read";
      return result;
    }
    // A file written on Windows ends its line with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.ok = true;
    result.password = std::move(line);
    return result;
  }
  if (sources.environment) {
    if (std::optional<std::string> value = sources.environment(kPasswordVariable)) {
      result.ok = true;
      result.password = std::move(*value);
      return result;
    }
  }
  if (sources.prompt &&
      sources.prompt("Password for " + std::string(user) + ": ", result.password)) {
    result.ok = true;
    return result;
  }
  result.password.clear();
  result.error = std::string("No password: give --password-file, set ") + kPasswordVariable +
                 ", or run on a terminal";
  return result;
}

}  // namespace pagora
