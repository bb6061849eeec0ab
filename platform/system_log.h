// The system log of the machine: the systemd journal when its socket exists, else
// syslog(3). Entries go through libsystemd's sd_journal_sendv where the build has it;
// without it, or when PAGORA_JOURNAL_SOCKET names another socket (tests bind their
// own), through the journal's native protocol spoken here (one datagram per entry).
// Also installs the program's journal message catalogue where the journal looks for
// catalogues. Write may be called from any thread, but not from two at once (the log
// registry serialises its devices).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pagora {

// syslog(3) levels; the journal's PRIORITY field uses the same numbers.
enum class SystemLogPriority : int {
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInformation = 6,
};

struct SystemLogField {
  std::string_view name;  // upper-case letters, digits and "_", not starting with "_"
  std::string_view value;
};

struct SystemLogEntry {
  SystemLogPriority priority = SystemLogPriority::kInformation;
  std::string_view message;                // the formatted text: MESSAGE, or the syslog line
  std::string_view message_id;             // 32 lowercase hex digits (MESSAGE_ID); empty: none
  std::span<const SystemLogField> fields;  // further journal fields, in order
};

class SystemLog {
 public:
  enum class Backend { kJournal, kSyslog };

  static constexpr std::string_view kDefaultJournalSocket = "/run/systemd/journal/socket";
  // Names another journal socket (tests bind their own), written to by the native
  // protocol spoken here; a path that is no socket selects syslog.
  static constexpr const char* kJournalSocketVariable = "PAGORA_JOURNAL_SOCKET";

  // Chooses the backend now: the journal when its socket exists, else syslog with
  // `identifier` as ident (SYSLOG_IDENTIFIER in the journal).
  explicit SystemLog(std::string identifier);
  ~SystemLog();
  SystemLog(const SystemLog&) = delete;
  SystemLog& operator=(const SystemLog&) = delete;

  Backend backend() const { return backend_; }
  const std::string& journal_socket() const { return socket_path_; }

  // One entry. An entry the journal refuses (it went away, or the entry is larger than
  // a datagram may be) goes to syslog instead, which reports nothing back: true unless
  // the entry is lost for certain.
  bool Write(const SystemLogEntry& entry);

  // The datagram of the journal's native protocol: "NAME=value\n" per field, or for a
  // value holding a line feed "NAME\n", its length as 64-bit little endian, the value
  // and "\n". Fields: MESSAGE, MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER, then the
  // entry's own fields.
  static std::string EncodeJournalEntry(std::string_view identifier, const SystemLogEntry& entry);

 private:
  bool WriteJournal(const SystemLogEntry& entry);
  bool WriteThroughLibrary(const SystemLogEntry& entry);
  void WriteSyslog(const SystemLogEntry& entry);

  std::string identifier_;
  std::string socket_path_;
  Backend backend_ = Backend::kSyslog;
  int socket_ = -1;
  bool through_library_ = false;  // the journal through sd_journal_sendv
  bool syslog_open_ = false;
};

// Catalogue directories the journal reads, in the order tried.
inline constexpr std::string_view kJournalCatalogueDirectories[] = {
    "/usr/lib/systemd/catalog",
    "/etc/systemd/catalog",
};
// Names another catalogue directory (tests).
inline constexpr const char* kJournalCatalogueDirectoryVariable = "PAGORA_JOURNAL_CATALOG_DIR";

// Copies the catalogue file (a name ending in ".catalog") into the first catalogue
// directory that takes it, replacing an older copy in one step, and, for a system
// directory, asks journalctl to rebuild its catalogue index. `directory` (or, when
// empty, the environment variable) replaces the system directories. False when the
// file cannot be read or no directory takes it.
bool InstallJournalCatalogue(const std::string& catalogue_file, std::string_view directory = {});

// True when the journal already reads this catalogue: a file of its name with the same
// content stands in `directory` (or, when empty, the environment variable's directory,
// else one of the system directories). Reads only: the package installs the catalogue,
// so a program run from a build tree writes nothing into system folders.
bool JournalCatalogueInstalled(const std::string& catalogue_file, std::string_view directory = {});

}  // namespace pagora
