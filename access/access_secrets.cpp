#include "access/access_secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/ini_file.h"
#include "platform/console.h"

namespace pagora {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

constexpr std::string_view kFileComment =
    "; Deployment secrets of pagorad, kept apart from pagorad.ini and readable by its\n"
    "; owner only. PasswordKey (exactly 8 characters) enciphers the user passwords\n"
    "; stored in pagorad.ini: with another key none of them matches any more.\n"
    "; InitialPassword is the password of the default users Administrator and User\n"
    "; unless pagorad.ini stores another one for them.\n";

bool ReadRandom(std::uint8_t* data, std::size_t size) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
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

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string ModeText(std::uint32_t mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", static_cast<unsigned>(mode & 07777U));
  return buffer;
}

void Load(SecretsFileResult& result) {
  IniFile ini;
  if (!ini.Load(result.path, result.error)) {
    result.status = SecretsStatus::kUnreadable;
    return;
  }
  std::string key;
  std::string password;
  const bool has_key =
      ini.Get(AccessSecretsFile::kSection, AccessSecretsFile::kPasswordKeyName, key);
  const bool has_password =
      ini.Get(AccessSecretsFile::kSection, AccessSecretsFile::kInitialPasswordName, password);
  if (!has_key || !has_password || key.size() != AccessSecrets::kKeyLength) {
    result.status = SecretsStatus::kInvalid;
    return;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    result.secrets.password_key[i] = static_cast<std::uint8_t>(key[i]);
  }
  result.secrets.initial_password = password;
  result.status = SecretsStatus::kLoaded;
}

// Creates the file exclusively, owner-only, and writes fresh values into it. Gives
// false with errno EEXIST when something of that name appeared meanwhile.
bool Create(SecretsFileResult& result) {
  std::string key;
  std::string password;
  if (!RandomText(AccessSecrets::kKeyLength, key) ||
      !RandomText(AccessSecretsFile::kGeneratedPasswordLength, password)) {
    result.status = SecretsStatus::kCannotCreate;
    result.system_error = errno != 0 ? errno : EIO;
    return true;
  }
  IniFile ini;
  ini.Set(AccessSecretsFile::kSection, AccessSecretsFile::kPasswordKeyName, key);
  ini.Set(AccessSecretsFile::kSection, AccessSecretsFile::kInitialPasswordName, password);
  const std::string text = std::string(kFileComment) + ini.ToText();

  // O_EXCL makes the check for an existing file and the creation one step, and with
  // O_CREAT it refuses a symbolic link of that name; the content is only ever in a
  // file of mode 0600 (fchmod also undoes a umask that removes the owner's rights).
  const int fd =
      ::open(result.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    result.status = SecretsStatus::kCannotCreate;
    result.system_error = errno;
    return true;
  }
  bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int write_error = errno;
  written = ::close(fd) == 0 && written;
  if (!written) {
    ::unlink(result.path.c_str());
    result.status = SecretsStatus::kCannotCreate;
    result.system_error = write_error != 0 ? write_error : EIO;
    return true;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    result.secrets.password_key[i] = static_cast<std::uint8_t>(key[i]);
  }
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

SecretsFileResult AccessSecretsFile::LoadOrCreate(const std::string& path) {
  SecretsFileResult result;
  result.path = path;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      result.status = SecretsStatus::kUnreadable;
      result.error.Set(IniError::kCannotOpen);
      return result;
    }
    if (Create(result)) return result;
    // Something of that name appeared (another process, or a dangling link): read it.
    if (::stat(path.c_str(), &info) != 0) {
      result.status = SecretsStatus::kUnreadable;
      result.error.Set(IniError::kCannotOpen);
      return result;
    }
  }
  result.mode = static_cast<std::uint32_t>(info.st_mode & 07777U);
  Load(result);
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
      text = "Error: cannot read " + result.path + " (" + result.error.ToString() + " " +
             std::string(result.error.Text()) + "); users and passwords are not available.\n";
      break;
    case SecretsStatus::kInvalid:
      text = "Error: " + result.path + " must hold " + std::string(kPasswordKeyName) +
             " (exactly 8 characters) and " + std::string(kInitialPasswordName) +
             " in the section [" + std::string(kSection) +
             "]; users and passwords are not available.\n";
      break;
    case SecretsStatus::kCannotCreate:
      text = "Error: cannot create " + result.path + ": " +
             std::generic_category().message(result.system_error) +
             "; users and passwords are not available.\n";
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
