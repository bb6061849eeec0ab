#include "platform/system_log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#ifdef PAGORA_HAVE_LIBSYSTEMD
// The entries carry no code location: it would name this file for every message.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#endif

#include "platform/durable_file.h"
#include "platform/file_operations.h"

extern char** environ;

namespace pagora {

static_assert(static_cast<int>(SystemLogPriority::kError) == LOG_ERR);
static_assert(static_cast<int>(SystemLogPriority::kWarning) == LOG_WARNING);
static_assert(static_cast<int>(SystemLogPriority::kNotice) == LOG_NOTICE);
static_assert(static_cast<int>(SystemLogPriority::kInformation) == LOG_INFO);

namespace {

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  if (value.find('\n') == std::string_view::npos) {
    out += '=';
    out += value;
  } else {
    out += '\n';
    std::uint64_t size = value.size();
    for (int i = 0; i < 8; ++i) {
      out += static_cast<char>(size & 0xFFu);
      size >>= 8;
    }
    out += value;
  }
  out += '\n';
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Writes `content` as `target`, replacing an older file in one rename. The file is
// readable by everyone, as the journal's tools read it as any user.
bool ReplaceFile(const std::filesystem::path& target, std::string_view content) {
  const std::string temp = target.string() + ".new";
  ::unlink(temp.c_str());
  if (WriteNewFileDurably(temp, content, 0644) != ReplaceResult::kDone) return false;
  if (::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// journalctl keeps the catalogues in a binary index that it rebuilds on request.
void UpdateCatalogueIndex() {
  for (const char* tool : {"/usr/bin/journalctl", "/bin/journalctl"}) {
    if (::access(tool, X_OK) != 0) continue;
    char arg0[] = "journalctl";
    char arg1[] = "--update-catalog";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
}

bool InstallInto(const std::filesystem::path& directory, const std::string& file_name,
                 const std::string& content, bool& changed) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) return false;
  const std::filesystem::path target = directory / file_name;
  std::string present;
  if (ReadWholeFile(target.string(), present) && present == content) {
    changed = false;
    return true;
  }
  changed = true;
  return ReplaceFile(target, content);
}

}  // namespace

SystemLog::SystemLog(std::string identifier) : identifier_(std::move(identifier)) {
  const char* override_path = std::getenv(kJournalSocketVariable);
  socket_path_ =
      override_path != nullptr ? std::string(override_path) : std::string(kDefaultJournalSocket);
#ifdef PAGORA_HAVE_LIBSYSTEMD
  if (override_path == nullptr) {
    through_library_ = IsSocket(socket_path_);
    backend_ = through_library_ ? Backend::kJournal : Backend::kSyslog;
    return;
  }
#endif
  sockaddr_un address{};
  if (IsSocket(socket_path_) && FillAddress(socket_path_, address)) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  backend_ = socket_ >= 0 ? Backend::kJournal : Backend::kSyslog;
}

SystemLog::~SystemLog() {
  if (socket_ >= 0) ::close(socket_);
  if (syslog_open_) ::closelog();
}

bool SystemLog::Write(const SystemLogEntry& entry) {
  if (backend_ == Backend::kJournal && WriteJournal(entry)) return true;
  WriteSyslog(entry);
  return true;
}

std::string SystemLog::EncodeJournalEntry(std::string_view identifier,
                                          const SystemLogEntry& entry) {
  std::string out;
  out.reserve(entry.message.size() + 160);
  AppendField(out, "MESSAGE", entry.message);
  if (!entry.message_id.empty()) AppendField(out, "MESSAGE_ID", entry.message_id);
  AppendField(out, "PRIORITY", std::to_string(static_cast<int>(entry.priority)));
  if (!identifier.empty()) AppendField(out, "SYSLOG_IDENTIFIER", identifier);
  for (const SystemLogField& field : entry.fields) AppendField(out, field.name, field.value);
  return out;
}

bool SystemLog::WriteJournal(const SystemLogEntry& entry) {
  if (through_library_) return WriteThroughLibrary(entry);
  sockaddr_un address{};
  if (!FillAddress(socket_path_, address)) return false;
  const std::string datagram = EncodeJournalEntry(identifier_, entry);
  // Addressed per datagram, so that a restarted journal is found again.
  for (;;) {
    const ssize_t sent = ::sendto(socket_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent >= 0) return static_cast<std::size_t>(sent) == datagram.size();
    if (errno != EINTR) return false;
  }
}

// The same fields as EncodeJournalEntry, one "NAME=value" each; the library frames
// values that hold line feeds, and passes an entry too large for one datagram in a
// memory file.
bool SystemLog::WriteThroughLibrary(const SystemLogEntry& entry) {
#ifdef PAGORA_HAVE_LIBSYSTEMD
  std::vector<std::string> fields;
  fields.reserve(4 + entry.fields.size());
  const auto add = [&fields](std::string_view name, std::string_view value) {
    std::string field(name);
    field += '=';
    field += value;
    fields.push_back(std::move(field));
  };
  add("MESSAGE", entry.message);
  if (!entry.message_id.empty()) add("MESSAGE_ID", entry.message_id);
  add("PRIORITY", std::to_string(static_cast<int>(entry.priority)));
  if (!identifier_.empty()) add("SYSLOG_IDENTIFIER", identifier_);
  for (const SystemLogField& field : entry.fields) add(field.name, field.value);
  std::vector<iovec> parts(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    parts[i].iov_base = fields[i].data();
    parts[i].iov_len = fields[i].size();
  }
  return ::sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) == 0;
#else
  (void)entry;
  return false;
#endif
}

void SystemLog::WriteSyslog(const SystemLogEntry& entry) {
  if (!syslog_open_) {
    // openlog keeps the pointer: identifier_ lives as long as this object.
    ::openlog(identifier_.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
    syslog_open_ = true;
  }
  const std::string text(entry.message);
  ::syslog(static_cast<int>(entry.priority), "%s", text.c_str());
}

namespace {

// The name the journal reads a catalogue under: only files named *.catalog count.
std::string CatalogueFileName(const std::string& catalogue_file) {
  std::string file_name = std::filesystem::path(catalogue_file).filename().string();
  constexpr std::string_view kSuffix = ".catalog";
  if (file_name.size() < kSuffix.size() ||
      file_name.compare(file_name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    file_name += kSuffix;
  }
  return file_name;
}

std::string_view CatalogueDirectoryOverride(std::string_view directory) {
  if (directory.empty()) {
    if (const char* override_dir = std::getenv(kJournalCatalogueDirectoryVariable)) {
      directory = override_dir;
    }
  }
  return directory;
}

}  // namespace

bool JournalCatalogueInstalled(const std::string& catalogue_file, std::string_view directory) {
  std::string content;
  if (!ReadWholeFile(catalogue_file, content) || content.empty()) return false;
  const std::string file_name = CatalogueFileName(catalogue_file);
  const auto same = [&](const std::filesystem::path& dir) {
    std::string present;
    return ReadWholeFile((dir / file_name).string(), present) && present == content;
  };
  directory = CatalogueDirectoryOverride(directory);
  if (!directory.empty()) return same(directory);
  for (std::string_view system_dir : kJournalCatalogueDirectories) {
    if (same(system_dir)) return true;
  }
  return false;
}

bool InstallJournalCatalogue(const std::string& catalogue_file, std::string_view directory) {
  std::string content;
  if (!ReadWholeFile(catalogue_file, content) || content.empty()) return false;
  const std::string file_name = CatalogueFileName(catalogue_file);

  bool changed = false;
  directory = CatalogueDirectoryOverride(directory);
  if (!directory.empty()) return InstallInto(directory, file_name, content, changed);

  for (std::string_view system_dir : kJournalCatalogueDirectories) {
    const std::filesystem::path dir(system_dir);
    std::error_code ec;
    // /etc/systemd/catalog is read when present; make it where systemd lives.
    if (!std::filesystem::exists(dir, ec) && std::filesystem::is_directory(dir.parent_path(), ec)) {
      ::mkdir(dir.c_str(), 0755);
    }
    if (InstallInto(dir, file_name, content, changed)) {
      if (changed) UpdateCatalogueIndex();
      return true;
    }
  }
  return false;
}

}  // namespace pagora
