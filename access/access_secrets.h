// The deployment secrets of the user database: `PasswordKey`, the DES key that
// enciphers stored passwords, and `InitialPassword`, the password the two default users
// receive. Neither is built into the program. They live in a settings file of their own,
// pagorad-secrets.ini beside pagorad.ini (which the configuration commands rewrite), and
// that file is created readable and writable by its owner only. On the first start,
// when the file does not exist, a random key and a random initial password are written
// into it. Start-up code on the main thread loads it once, before the user database is
// made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ini_error.h"

namespace pagora {

struct AccessSecrets {
  static constexpr std::size_t kKeyLength = 8;

  std::array<std::uint8_t, kKeyLength> password_key{};
  std::string initial_password;  // clear text
};

enum class SecretsStatus : std::uint8_t {
  kLoaded,        // read from the existing file
  kCreated,       // there was no file: a new one was written with random values
  kUnreadable,    // the file (or a link of that name) exists but cannot be read
  kInvalid,       // a value is missing, or PasswordKey is not exactly 8 characters
  kCannotCreate,  // the new file could not be created or written (or no random source)
};

struct SecretsFileResult {
  SecretsStatus status = SecretsStatus::kUnreadable;
  AccessSecrets secrets;  // meaningful when ok()
  std::string path;
  std::uint32_t mode = 0;  // permission bits of the file, when it exists
  IniError error;          // the load's error, for kUnreadable
  int system_error = 0;    // errno, for kCannotCreate

  bool ok() const { return status == SecretsStatus::kLoaded || status == SecretsStatus::kCreated; }
  // Group or others have any permission on the file: they may read the key and the
  // initial password, or change them.
  bool AccessibleByOthers() const { return (mode & 077U) != 0; }
};

class AccessSecretsFile {
 public:
  static constexpr std::string_view kFileName = "pagorad-secrets.ini";
  static constexpr std::string_view kSection = "Access";
  static constexpr std::string_view kPasswordKeyName = "PasswordKey";
  static constexpr std::string_view kInitialPasswordName = "InitialPassword";
  // Length of a generated initial password; generated texts are letters and digits.
  static constexpr std::size_t kGeneratedPasswordLength = 16;

  // The secrets file in a directory, e.g. ProgramDirectory() (with or without "/").
  static std::string PathIn(std::string_view directory);

  // Reads the file; when nothing of that name exists, creates it (O_EXCL, mode 0600)
  // with a random key and initial password taken from /dev/urandom. An existing file
  // is never changed, and a symbolic link is never followed into a new file.
  static SecretsFileResult LoadOrCreate(const std::string& path);

  // The console text for the outcome, each line ended by "\n"; empty when there is
  // nothing to say. It names the file, never a secret.
  static std::string Notice(const SecretsFileResult& result);
  // Writes Notice(): the notice of a created file to standard output, warnings and
  // errors to standard error.
  static void Report(const SecretsFileResult& result);
};

}  // namespace pagora
