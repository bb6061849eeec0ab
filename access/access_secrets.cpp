#include "access/access_secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ini_file.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/directory_listing.h"
#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "platform/unique_fd.h"

namespace pagora {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::string_view kFileComment =
    "; Deployment secrets of pagorad, kept apart from pagorad.ini and readable by its\n"
    "; owner only. PasswordKey (16 hexadecimal digits, or 8 characters in older files)\n"
    "; enciphers the user passwords stored in pagorad.ini: with another key none of\n"
    "; them matches any more. InitialPassword is the password of the default users\n"
    "; Administrator and User unless pagorad.ini stores another one for them.\n";

// Temporary files are "<name>.tmp<pid>.<n>" beside the file.
constexpr std::string_view kTemporaryInfix = ".tmp";

bool ReadRandom(std::uint8_t* data, std::size_t size) {
  const UniqueFd source(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!source.Valid()) return false;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(source.Get(), data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size;
}

// Random letters and digits, drawn without modulo bias.
bool RandomText(std::size_t length, std::string& text) {
  constexpr std::size_t kLimit = 256 - 256 % kAlphabet.size();
  text.clear();
  while (text.size() < length) {
    std::uint8_t bytes[64];
    if (!ReadRandom(bytes, sizeof bytes)) return false;
    for (const std::uint8_t b : bytes) {
      if (b < kLimit && text.size() < length) text.push_back(kAlphabet[b % kAlphabet.size()]);
    }
  }
  return true;
}

std::string ModeText(std::uint32_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777U));
  return buffer;
}

std::string Describe(const IniError& error) {
  std::string text;
  if (error.line != 0) text = "line " + std::to_string(error.line) + ": ";
  text += std::string(error.Text());
  return text;
}

void Unreadable(SecretsFileResult& result, std::string detail, int system_error = 0) {
  result.status = SecretsStatus::kUnreadable;
  result.system_error = system_error;
  result.detail = std::move(detail);
}

// Reads the file through one descriptor: its type, permissions and content are those
// of the same file. False when nothing of that name exists (a dangling link counts).
bool Read(SecretsFileResult& result) {
  const UniqueFd file(::open(result.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid()) {
    if (errno == ENOENT) return false;
    const int error = errno;
    result.error.Set(IniError::kCannotOpen);
    Unreadable(result, std::generic_category().message(error), error);
    return true;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.error.Set(IniError::kNotRegularFile);
    Unreadable(result, "it is not a regular file");
    return true;
  }
  result.mode = static_cast<std::uint32_t>(info.st_mode & 07777U);
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
        result.error.Set(IniError::kCannotOpen);
      Unreadable(result, std::generic_category().message(error), error);
      return true;
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
    if (text.size() > AccessSecretsFile::kMaxFileBytes) {
        result.error.Set(IniError::kTooLarge);
      Unreadable(result, "it is larger than " +
                             std::to_string(AccessSecretsFile::kMaxFileBytes / 1024) + " KiB");
      return true;
    }
  }

  IniFile ini;
  if (!ini.LoadText(text, result.path, result.error)) {
    Unreadable(result, Describe(result.error));
    return true;
  }
  std::string key;
  std::string password;
  const bool has_key =
      ini.Get(AccessSecretsFile::kSection, AccessSecretsFile::kPasswordKeyName, key);
  const bool has_password =
      ini.Get(AccessSecretsFile::kSection, AccessSecretsFile::kInitialPasswordName, password);
  const std::string section = " in the section [" + std::string(AccessSecretsFile::kSection) + "]";
  result.status = SecretsStatus::kInvalid;
  if (!has_key) {
    result.detail = std::string(AccessSecretsFile::kPasswordKeyName) + " is missing" + section;
  } else if (!AccessSecretsFile::DecodePasswordKey(key, result.secrets.password_key)) {
    result.detail = std::string(AccessSecretsFile::kPasswordKeyName) +
                    " must be 16 hexadecimal digits or 8 characters; it has " +
                    std::to_string(key.size()) + " characters";
  } else if (!has_password) {
    result.detail = std::string(AccessSecretsFile::kInitialPasswordName) + " is missing" + section;
  } else {
    result.secrets.initial_password = password;
    result.status = SecretsStatus::kLoaded;
  }
  return true;
}

std::string TemporaryPath(const std::string& path) {
  static unsigned counter = 0;
  return path + std::string(kTemporaryInfix) + std::to_string(::getpid()) + "." +
         std::to_string(++counter);
}

void CannotCreate(SecretsFileResult& result, int error) {
  result.status = SecretsStatus::kCannotCreate;
  result.system_error = error != 0 ? error : EIO;
  result.detail = std::generic_category().message(result.system_error);
}

// Writes fresh values into a temporary file and links it to the file's name, which
// creates the file only where nothing of that name exists (a symbolic link included).
// Gives false when something of that name appeared meanwhile.
bool Create(SecretsFileResult& result, AccessSecretsFile::CreateHook after_temporary_written) {
  std::array<std::uint8_t, AccessSecrets::kKeyLength> key{};
  std::string password;
  if (!ReadRandom(key.data(), key.size()) ||
      !RandomText(AccessSecretsFile::kGeneratedPasswordLength, password)) {
    CannotCreate(result, errno);
    return true;
  }
  IniFile ini;
  ini.SetBytes(AccessSecretsFile::kSection, AccessSecretsFile::kPasswordKeyName, key);
  ini.Set(AccessSecretsFile::kSection, AccessSecretsFile::kInitialPasswordName, password);
  const std::string text = std::string(kFileComment) + ini.ToText();

  // The content is only ever in a file of mode 0600 (fchmod also undoes a umask that
  // removes the owner's rights).
  const std::string temporary = TemporaryPath(result.path);
  int write_error = 0;
  if (WriteNewFileDurably(temporary, text, 0600, &write_error) != ReplaceResult::kDone) {
    CannotCreate(result, write_error);
    return true;
  }
  if (after_temporary_written != nullptr) after_temporary_written(temporary);

  // link(2) never replaces anything; a file system without hard links gets the same
  // from a rename that refuses to replace.
  int linked = ::link(temporary.c_str(), result.path.c_str());
  if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV)) {
    linked =
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, result.path.c_str(), RENAME_NOREPLACE);
  }
  const int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked != 0) {
    if (link_error == EEXIST) return false;
    CannotCreate(result, link_error);
    return true;
  }
  FlushFolderOf(result.path);
  result.secrets.password_key = key;
  result.secrets.initial_password = password;
  result.mode = 0600;
  result.status = SecretsStatus::kCreated;
  return true;
}

}  // namespace

std::string AccessSecretsFile::PathIn(std::string_view directory) {
  std::string path(directory);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(kFileName);
  return path;
}

bool AccessSecretsFile::DecodePasswordKey(
    std::string_view text, std::array<std::uint8_t, AccessSecrets::kKeyLength>& key) {
  if (text.size() == AccessSecrets::kKeyLength) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(text[i]);
    return true;
  }
  if (text.size() != 2 * AccessSecrets::kKeyLength) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, AccessSecrets::kKeyLength> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  key = bytes;
  return true;
}

SecretsFileResult AccessSecretsFile::LoadOrCreate(const std::string& path,
                                                  CreateHook after_temporary_written) {
  SecretsFileResult result;
  result.path = path;
  // Temporary files a crashed start left beside the file (of processes that no longer
  // run; none of this one exists outside Create).
  std::vector<std::string> stale;
  RemoveStaleTemporaryFiles(path, MatchCase::kExact, stale);
  if (Read(result)) return result;
  if (Create(result, after_temporary_written)) return result;
  // Something of that name appeared (another process, or a dangling link): read it.
  if (!Read(result)) {
    result.error.Set(IniError::kCannotOpen);
    Unreadable(result, "it is a symbolic link to nothing", ENOENT);
  }
  return result;
}

std::string AccessSecretsFile::Notice(const SecretsFileResult& result) {
  std::string text;
  switch (result.status) {
    case SecretsStatus::kCreated:
      text = "Created " + result.path +
             " with a new password key and the initial password of the default users"
             " Administrator and User (readable by its owner only). Read the password"
             " there and change it after the first logon.\n";
      break;
    case SecretsStatus::kLoaded:
      break;
    case SecretsStatus::kUnreadable:
      text = "Error: cannot read the secrets file " + result.path + ": " + result.detail + " (" +
             result.error.ToString() +
             "). Users and passwords are not available, so pagorad does not start. To fix"
             " it, make it a regular file that this user can read, or restore it from its"
             " backup.\n";
      break;
    case SecretsStatus::kInvalid:
      text = "Error: the secrets file " + result.path + " is not valid: " + result.detail +
             ". Users and passwords are not available, so pagorad does not start. To fix it,"
             " give it " +
             std::string(kPasswordKeyName) + " (16 hexadecimal digits, or 8 characters) and " +
             std::string(kInitialPasswordName) + " in the section [" + std::string(kSection) +
             "], or restore it from its backup. Removing it makes the next start create a new"
             " one, under whose new key the passwords stored in pagorad.ini no longer"
             " match.\n";
      break;
    case SecretsStatus::kCannotCreate:
      text = "Error: cannot create the secrets file " + result.path + ": " + result.detail +
             ". Users and passwords are not available, so pagorad does not start. To fix it,"
             " let this user create files in that folder, or create the file yourself (see"
             " docs/users.md).\n";
      break;
  }
  if (result.ok() && result.AccessibleByOthers()) {
    text += "Warning: " + result.path + " is accessible by users other than its owner (mode " +
            ModeText(result.mode) + "); restrict it with: chmod 600 " + result.path + "\n";
  }
  if (result.ok() && result.secrets.initial_password.empty()) {
    text += "Warning: " + std::string(kInitialPasswordName) + " in " + result.path +
            " is empty: the default users accept an empty password.\n";
  }
  return text;
}

void AccessSecretsFile::Report(const SecretsFileResult& result) {
  const std::string text = Notice(result);
  if (text.empty()) return;
  if (result.status == SecretsStatus::kCreated && !result.AccessibleByOthers()) {
    ConsoleWrite(text);
  } else {
    ConsoleWriteError(text);
  }
}

}  // namespace pagora
