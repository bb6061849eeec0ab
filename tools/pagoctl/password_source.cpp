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

namespace {

// The first line of the file, without the CR that a file written on Windows has.
bool ReadFirstLine(const std::string& file, PasswordResult& result) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    result.error = file + ": cannot be read";
    return false;
  }
  std::string line;
  std::getline(in, line);
  if (in.bad()) {
    result.error = file + ": cannot be read";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  result.ok = true;
  result.password = std::move(line);
  return true;
}

bool FromEnvironment(const char* variable, const PasswordSources& sources, PasswordResult& result) {
  if (!sources.environment) return false;
  std::optional<std::string> value = sources.environment(variable);
  if (!value) return false;
  result.ok = true;
  result.password = std::move(*value);
  return true;
}

}  // namespace

PasswordResult ResolvePassword(const std::string& password_file, std::string_view user,
                               const PasswordSources& sources) {
  PasswordResult result;
  if (!password_file.empty()) {
    ReadFirstLine(password_file, result);
    return result;
  }
  if (FromEnvironment(kPasswordVariable, sources, result)) return result;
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

PasswordResult ResolveNewPassword(const std::string& password_file, std::string_view user,
                                  const PasswordSources& sources) {
  PasswordResult result;
  const auto refuse = [&result](std::string why) {
    result.ok = false;
    result.password.clear();
    result.error = std::move(why);
    return result;
  };
  if (!password_file.empty()) {
    if (!ReadFirstLine(password_file, result)) return result;
  } else if (!FromEnvironment(kNewPasswordVariable, sources, result)) {
    std::string again;
    if (!sources.prompt ||
        !sources.prompt("New password for " + std::string(user) + ": ", result.password)) {
      return refuse(std::string("No new password: give --new-password-file, set ") +
                    kNewPasswordVariable + ", or run on a terminal");
    }
    if (!sources.prompt("The same again: ", again)) return refuse("No new password typed");
    if (again != result.password) return refuse("The two passwords differ");
    result.ok = true;
  }
  if (result.password.empty()) return refuse("The new password is empty");
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  if (kWhiteSpace.find(result.password.front()) != std::string_view::npos ||
      kWhiteSpace.find(result.password.back()) != std::string_view::npos) {
    return refuse("The new password begins or ends with white space, which pagorad drops");
  }
  return result;
}

}  // namespace pagora
