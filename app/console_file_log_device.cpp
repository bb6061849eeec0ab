#include "app/console_file_log_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/log_message.h"
#include "platform/clock.h"

namespace pagora {
namespace {

// Copies `count` bytes (all that remain when count is larger) from `in` to `out`.
bool CopyBytes(std::FILE* in, std::FILE* out, std::uint64_t count) {
  std::vector<char> buffer(65536);
  while (count > 0) {
    const std::size_t want =
        count < buffer.size() ? static_cast<std::size_t>(count) : buffer.size();
    const std::size_t got = std::fread(buffer.data(), 1, want, in);
    if (got > 0 && std::fwrite(buffer.data(), 1, got, out) != got) return false;
    if (got < want) return std::ferror(in) == 0;
    count -= got;
  }
  return true;
}

void AppendBase36(std::string& out, std::uint64_t value, int digits) {
  constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    part[static_cast<std::size_t>(i)] = kDigits[value % 36];
    value /= 36;
  }
  out += part;
}

}  // namespace

ConsoleFileLogDevice::ConsoleFileLogDevice(bool console, bool file, std::string file_name,
                                           std::string program_directory, std::uint32_t size_limit,
                                           std::uint32_t keep_size)
    : console_(console),
      file_(file),
      file_name_(std::move(file_name)),
      program_directory_(std::move(program_directory)),
      size_limit_(size_limit),
      keep_size_(keep_size),
      random_(static_cast<std::uint32_t>(Clock::Now().UtcEpochMs()) ^
              static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this))) {}

ConsoleFileLogDevice::~ConsoleFileLogDevice() {
  Unregister(this);
}

std::string_view ConsoleFileLogDevice::TypeName(EventType type, std::uint32_t message_id) {
  if (type == EventType::kFromId) type = static_cast<EventType>(message_id >> 30);
  switch (type) {
    case EventType::kSuccess:
      return "Success";
    case EventType::kInformation:
      return "Info   ";
    case EventType::kWarning:
      return "Warning";
    default:
      return "Error  ";
  }
}

std::string ConsoleFileLogDevice::FormatLine(const LogMessage& message) {
  const CivilTime now = Clock::Now().Local();
  std::array<char, 32> date{};
  std::snprintf(date.data(), date.size(), "%02d/%02d-%04d %02d:%02d:%02d", now.day, now.month,
                now.year, now.hour, now.minute, now.second);
  std::string line = date.data();
  line += ' ';
  line += TypeName(message.event_type(), message.message_id());
  if (const std::string* category = CategoryText(message.EffectiveCategory())) {
    line += " (";
    line += *category;
    line += ')';
  }
  line += ": ";
  if (const std::string* text = MessageText(message.message_id())) {
    line += ExpandPlaceholders(*text, message.arguments());
  } else {
    line += std::to_string(message.message_id() & 0xFFFFu);
  }
  return line;
}

std::string ConsoleFileLogDevice::TemporaryFileName(std::string_view directory,
                                                    std::int64_t seconds, std::uint32_t random) {
  std::string name(directory);
  if (!name.empty() && name.back() != '/' && name.back() != '\\') name += '/';
  // Seven base-36 digits cover 2^36 s; the lowest digits are taken, as the format asks.
  AppendBase36(name, static_cast<std::uint64_t>(seconds) % 78364164096ull, 7);
  name += "~.";
  AppendBase36(name, random % 46656u, 3);
  return name;
}

void ConsoleFileLogDevice::Write(const LogMessage& message) {
  if (!console_ && !file_) return;
  std::string line = FormatLine(message);
  line += '\n';
  if (console_) {
    // One write per line: stderr is unbuffered, so the line goes out whole.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (file_) AppendToFile(line);
}

namespace {

// The log file for appending; created for its owner and group only, as it tells of
// logons, links and commands.
std::FILE* OpenForAppending(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "ab");
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

void ConsoleFileLogDevice::AppendToFile(std::string_view line) {
  std::FILE* f = OpenForAppending(file_name_);
  if (f == nullptr) return;
  if (std::fseek(f, 0, SEEK_END) == 0) {
    const long size = std::ftell(f);
    if (size > 0 && static_cast<std::uint64_t>(size) > size_limit_) {
      std::fclose(f);
      // A failed cut keeps the whole log file; the line is still appended.
      CutLogFile(static_cast<std::uint64_t>(size));
      f = OpenForAppending(file_name_);
      if (f == nullptr) return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

std::FILE* ConsoleFileLogDevice::CreateTemporaryFile(std::string& name) {
  const std::int64_t seconds = Clock::Now().Seconds();
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    name = TemporaryFileName(program_directory_, seconds, static_cast<std::uint32_t>(random_()));
    // "x": created only when no file of that name exists.
    if (std::FILE* f = std::fopen(name.c_str(), "wbx")) return f;
  }
  return nullptr;
}

bool ConsoleFileLogDevice::CutLogFile(std::uint64_t size) {
  std::string temp_name;
  std::FILE* temp = CreateTemporaryFile(temp_name);
  if (temp == nullptr) return false;
  std::error_code ec;
  auto discard = [&] {
    std::fclose(temp);
    std::filesystem::remove(temp_name, ec);
    return false;
  };

  std::FILE* log = std::fopen(file_name_.c_str(), "rb");
  if (log == nullptr) return discard();
  // The cut log file keeps the permissions the log file had, not the temporary file's.
  struct stat log_info {};
  const bool has_mode = ::fstat(::fileno(log), &log_info) == 0;
  std::uint64_t keep = keep_size_ < size ? keep_size_ : size;
  // The kept part starts at a line start: the rest of a line cut through is dropped.
  bool copied =
      std::fseek(log, static_cast<long>(size - keep - (keep < size ? 1 : 0)), SEEK_SET) == 0;
  if (copied && keep < size) {
    for (int c = std::fgetc(log); c != '\n' && keep > 0; c = std::fgetc(log), --keep) {
      if (c == EOF) {
        copied = false;
        break;
      }
    }
  }
  copied = copied && CopyBytes(log, temp, keep);
  std::fclose(log);
  if (!copied || std::fflush(temp) != 0) return discard();
  if (has_mode) static_cast<void>(::fchmod(::fileno(temp), log_info.st_mode & 07777));
  if (std::fclose(temp) != 0) {
    std::filesystem::remove(temp_name, ec);
    return false;
  }

  // The rename replaces the log file in one step, so there is never a moment without
  // one. It fails across file systems (the program directory and the current directory
  // may differ); the kept bytes are then written back over the log file in place. A
  // log file name that is a symbolic link is cut in place too: a rename would put a
  // plain file in the link's stead, and the log would no longer go where it points.
  if (!std::filesystem::is_symlink(file_name_, ec)) {
    std::filesystem::rename(temp_name, file_name_, ec);
    if (!ec) return true;
  }
  std::FILE* in = std::fopen(temp_name.c_str(), "rb");
  if (in == nullptr) {
    std::filesystem::remove(temp_name, ec);
    return false;
  }
  std::FILE* out = std::fopen(file_name_.c_str(), "r+b");
  if (out == nullptr) {
    std::fclose(in);
    std::filesystem::remove(temp_name, ec);
    return false;
  }
  bool ok = CopyBytes(in, out, keep);
  if (std::fclose(out) != 0) ok = false;
  std::fclose(in);
  if (ok) {
    std::filesystem::resize_file(file_name_, keep, ec);  // drop the old tail
    ok = !ec;
  }
  // Only a complete copy lets the temporary file go: otherwise it holds the kept bytes.
  if (ok) std::filesystem::remove(temp_name, ec);
  return ok;
}

}  // namespace pagora
