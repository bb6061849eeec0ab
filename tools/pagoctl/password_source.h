// Where pagoctl's password comes from: the file given with --password-file (its first
// line), else the environment variable PAGORA_PASSWORD, else a prompt on the terminal
// without echo. Never the command line, where every user of the machine could read it.
// The environment and the prompt are reached through functions so that tests can stand
// in for them. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pagora {

inline constexpr const char* kPasswordVariable = "PAGORA_PASSWORD";
// The password a new user gets (users add, users passwd).
inline constexpr const char* kNewPasswordVariable = "PAGORA_NEW_PASSWORD";

struct PasswordSources {
  // The value of an environment variable, nullopt when it is not set.
  std::function<std::optional<std::string>(const char* name)> environment;
  // Asks for the password; false when there is no terminal to ask on.
  std::function<bool(std::string_view prompt, std::string& password)> prompt;
};

// The real environment and the terminal prompt.
PasswordSources SystemPasswordSources();

struct PasswordResult {
  bool ok = false;
  std::string password;
  std::string error;  // when not ok: what is missing, for the user
};

PasswordResult ResolvePassword(const std::string& password_file, std::string_view user,
                               const PasswordSources& sources);

// A user's new password: the first line of `password_file`, else PAGORA_NEW_PASSWORD,
// else typed twice at the prompt (the two must agree). Refused when empty (anybody could
// log on with an empty password) or when it begins or ends with white space, which the
// server would cut off.
PasswordResult ResolveNewPassword(const std::string& password_file, std::string_view user,
                                  const PasswordSources& sources);

}  // namespace pagora
