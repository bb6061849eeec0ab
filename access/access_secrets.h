// The deployment secrets of the user database: `PasswordKey`, the DES key that
// enciphers stored passwords, and `InitialPassword`, the password the two default users
// receive. Neither is built into the program. They live in a settings file of their own,
// pagorad-secrets.ini beside pagorad.ini (which the configuration commands rewrite), and
// that file is created readable and writable by its owner only. On the first start,
// when the file does not exist, a random key and a random initial password are written
// into it. Start-up code on the main thread loads it once, before the user database is
// made.
//
// What a crash leaves: the new file is written whole into a temporary file beside it,
// flushed, and only then linked to its name, so the name holds either nothing or the
// whole file, never an empty or partial one. A temporary file left by a crash is
// removed by the next start. The file is read through the descriptor it was opened
// with (its type and permissions are those of what is read), with no include
// directives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ini_error.h"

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
  kInvalid,       // a value is missing, or PasswordKey has neither form (see LoadOrCreate)
  kCannotCreate,  // the new file could not be created or written (or no random source)
};

struct SecretsFileResult {
  SecretsStatus status = SecretsStatus::kUnreadable;
  AccessSecrets secrets;  // meaningful when ok()
  std::string path;
  std::uint32_t mode = 0;  // permission bits of the file, when it exists
  IniError error;          // the load's error, for kUnreadable
  int system_error = 0;    // errno, for kCannotCreate and a failed open or read
  std::string detail;      // what is wrong, for the three failures; names no secret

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

  // The most a secrets file may hold; it is a few lines.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  // Called with the temporary file's path once it is written and flushed, before it
  // is linked to its name: tests stop the process there as a crash would.
  using CreateHook = void (*)(const std::string& temporary_path);

  // Reads the file; when nothing of that name exists, creates it (mode 0600) with a
  // random key and initial password taken from /dev/urandom. PasswordKey is read as
  // 16 hexadecimal digits (the form written: 8 bytes from the full byte range) or as
  // 8 characters taken as they are (the form of older files). An existing file is
  // never changed, and a symbolic link is never followed into a new file.
  static SecretsFileResult LoadOrCreate(const std::string& path,
                                        CreateHook after_temporary_written = nullptr);
  // PasswordKey's text as key bytes: false when it has neither form.
  static bool DecodePasswordKey(std::string_view text,
                                std::array<std::uint8_t, AccessSecrets::kKeyLength>& key);

  // The console text for the outcome, each line ended by "\n"; empty when there is
  // nothing to say. It names the file, never a secret; an error says what is wrong
  // and how to put it right.
  static std::string Notice(const SecretsFileResult& result);
  // Writes Notice(): the notice of a created file to standard output, warnings and
  // errors to standard error.
  static void Report(const SecretsFileResult& result);
};

}  // namespace pagora
