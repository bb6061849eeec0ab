#include "app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/durable_file.h"

namespace pagora {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string_view TrimLeft(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view TrimRight(std::string_view text, std::string_view set) {
  const std::size_t last = text.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

IniEntry MakeEntry(IniEntryKind kind, std::string_view name, std::string_view value) {
  IniEntry entry;
  entry.kind = kind;
  entry.name = name;
  entry.value = value;
  return entry;
}

std::uint8_t ClampWrapWidth(long long width) {
  return static_cast<std::uint8_t>(
      std::clamp<long long>(width, IniEntry::kMinWrapWidth, IniEntry::kMaxWrapWidth));
}

// Names taken from the environment variable when it is set.
std::string ChooseFileName(std::string_view file_name, std::string_view environment_variable) {
  const std::string variable(environment_variable);
  if (const char* from_environment = std::getenv(variable.c_str())) return from_environment;
  return std::string(file_name);
}

// One open file of the include stack. Reads lines of at most kMaxLineLength
// characters up to a line feed; the rest of a longer line is thrown away. Only
// regular files are read: a FIFO or a device would block the open or the reads, or
// never end. The readers of one load share one budget of bytes.
class LineReader {
 public:
  // Null, with the error's code and system error filled, when the path is not a
  // regular file that can be opened for reading.
  static std::unique_ptr<LineReader> Open(const std::string& path, std::size_t& budget,
                                          IniError& error) {
    if (path.empty()) {
      error.Set(IniError::kCannotOpen);
      error.system_error = ENOENT;
      return nullptr;
    }
    // The type is checked before the open, which may already wait (a FIFO without a
    // writer) or act (a device), and again on the descriptor the reads use.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      error.Set(IniError::kCannotOpen);
      error.system_error = errno;
      return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
      error.Set(IniError::kNotRegularFile);
      return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error.Set(IniError::kCannotOpen);
      error.system_error = errno;
      return nullptr;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      error.Set(IniError::kNotRegularFile);
      return nullptr;
    }
    return std::unique_ptr<LineReader>(new LineReader(fd, path, budget));
  }

  // Lines of a text in memory, under a name for the error messages.
  static std::unique_ptr<LineReader> FromText(std::string_view text, std::string name,
                                              std::size_t& budget) {
    auto reader = std::unique_ptr<LineReader>(new LineReader(-1, std::move(name), budget));
    reader->text_ = text;
    return reader;
  }

  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Result { kLine, kEnd, kError, kTooLarge };

  Result ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (pos_ == end_ && fd_ < 0) {
        if (text_.empty()) return EndOfFile(any);
        if (budget_ == 0) return Result::kTooLarge;
        const std::size_t take = std::min(text_.size(), budget_);
        data_ = text_.data();
        text_.remove_prefix(take);
        pos_ = 0;
        end_ = take;
        budget_ -= take;
      }
      if (pos_ == end_) {
        if (budget_ == 0) {
          // One byte more tells a file that ends at the budget from a larger one.
          char probe = 0;
          const ssize_t more = ::read(fd_, &probe, 1);
          if (more < 0 && errno == EINTR) continue;
          if (more < 0) return Result::kError;
          if (more > 0) return Result::kTooLarge;
          return EndOfFile(any);
        }
        const ssize_t got = ::read(fd_, buffer_.data(), std::min(buffer_.size(), budget_));
        if (got < 0) {
          if (errno == EINTR) continue;
          return Result::kError;
        }
        if (got == 0) return EndOfFile(any);
        data_ = buffer_.data();
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        budget_ -= end_;
      }
      const char c = data_[pos_++];
      any = true;
      if (c == '\n') {
        ++line_number_;
        return Result::kLine;
      }
      if (line.size() < IniFile::kMaxLineLength) line.push_back(c);
    }
  }

  const std::string& path() const { return path_; }
  // The line last read (1-based), or the line being read when reading failed.
  std::uint32_t line_number() const { return line_number_; }
  std::uint32_t failing_line() const { return line_number_ + 1; }

 private:
  LineReader(int fd, std::string path, std::size_t& budget)
      : fd_(fd), path_(std::move(path)), budget_(budget) {}

  Result EndOfFile(bool any) {
    if (!any) return Result::kEnd;
    ++line_number_;
    return Result::kLine;
  }

  int fd_;  // -1: the lines come from text_
  std::string path_;
  std::size_t& budget_;
  std::uint32_t line_number_ = 0;
  std::string_view text_;  // what is left of a text in memory
  const char* data_ = nullptr;
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// A relative include name is taken against the folder of the file that holds the
// directive, so that a file loads the same whatever the working directory is.
std::string ResolveInclude(const std::string& including_file, const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  const std::size_t slash = including_file.rfind('/');
  if (slash == std::string::npos) return name;
  return including_file.substr(0, slash + 1) + name;
}

// The file name of an include directive: from the ninth character on, the first
// '"' or '<' opens it and the next '"' or '>' closes it. Empty when malformed.
std::string_view IncludeName(std::string_view line) {
  const std::size_t open = line.find_first_of("\"<", 8);
  if (open == std::string_view::npos) return {};
  const std::size_t close = line.find_first_of("\">", open + 1);
  if (close == std::string_view::npos || close == open + 1) return {};
  return line.substr(open + 1, close - open - 1);
}

bool Fail(IniError& error, std::uint16_t code) {
  error.Clear();
  error.Set(code);
  return false;
}

// 32-bit strtol: the result saturates at the 32-bit range.
std::int32_t ToInt32(const std::string& text) {
  const long value = std::strtol(text.c_str(), nullptr, 0);
  return static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// 32-bit strtoul: a magnitude beyond 32 bits gives the maximum; a negative value
// is negated in 32 bits ("-1" gives 0xFFFFFFFF).
std::uint32_t ToUInt32(const std::string& text) {
  errno = 0;
  const unsigned long long raw = std::strtoull(text.c_str(), nullptr, 0);
  if (errno == ERANGE) return UINT32_MAX;
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  const bool negative = first != std::string::npos && text[first] == '-';
  const unsigned long long magnitude = negative ? 0ULL - raw : raw;
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  const auto low = static_cast<std::uint32_t>(magnitude);
  return negative ? static_cast<std::uint32_t>(0U - low) : low;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The longest names whose lines survive the reader's cut at kMaxLineLength: "[name]",
// and a key's lines at the widest wrap width, the longest being the indentation (as
// long as the name), "=", kMaxWrapWidth characters of the value and the "\".
constexpr std::size_t kMaxSectionName = IniFile::kMaxLineLength - 2;
constexpr std::size_t kMaxKeyName = IniFile::kMaxLineLength - IniEntry::kMaxWrapWidth - 2;

// A section name reads back as itself from "[name]" when it holds no line feed
// and no "]", has no blanks at its ends (the reader trims those) and is short
// enough for its line to be read whole.
bool IsWritableSection(std::string_view name) {
  return name.size() <= kMaxSectionName && name.find_first_of("\n]") == std::string_view::npos &&
         Trim(name, kBlanks).size() == name.size();
}

// A key name reads back as itself from "name=value" when the line is a key line
// (not empty, not a comment, include, header or continuation, no leading white
// space), holds no "=" or line feed, has no trailing blanks, and is short enough
// for every line of the key to be read whole.
bool IsWritableKey(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyName) return false;
  if (name.find_first_of("=\n") != std::string_view::npos) return false;
  if (std::string_view(";#[").find(name.front()) != std::string_view::npos) return false;
  if (kWhiteSpace.find(name.front()) != std::string_view::npos) return false;
  return kBlanks.find(name.back()) == std::string_view::npos;
}

// Any value without a line feed reads back as itself: Save writes white space at its
// ends so that the reader keeps it.
bool IsWritableValue(std::string_view value) {
  return value.find('\n') == std::string_view::npos;
}

}  // namespace

// --- Loading -------------------------------------------------------------------

bool IniFile::Load(std::string_view file_name, IniError& error,
                   std::string_view environment_variable) {
  return Load(ChooseFileName(file_name, environment_variable), error);
}

namespace {

// Reads the main file's lines, and those of the files it includes when that is
// allowed, into entries. Every failure names the file being read and its line.
bool ReadEntries(std::unique_ptr<LineReader> main_file, bool includes_allowed, std::size_t& budget,
                 std::vector<IniEntry>& entries, IniError& error) {
  IniError failure;
  auto fail = [&](std::uint16_t code, const LineReader& reader, std::uint32_t line) {
    if (code != 0) failure.Set(code);
    failure.file = reader.path();
    failure.line = line;
    error = std::move(failure);
    return false;
  };
  std::vector<std::unique_ptr<LineReader>> stack;
  stack.push_back(std::move(main_file));
  // Length of the last key line's value part, which becomes the key's wrap width
  // at its first continuation line.
  std::size_t key_line_length = 0;
  bool continued = false;
  std::string raw;

  while (!stack.empty()) {
    LineReader& reader = *stack.back();
    const LineReader::Result result = reader.ReadLine(raw);
    if (result == LineReader::Result::kError) {
      failure.system_error = errno;
      return fail(IniError::kCannotOpen, reader, reader.failing_line());
    }
    if (result == LineReader::Result::kTooLarge) {
      return fail(IniError::kTooLarge, reader, reader.failing_line());
    }
    if (result == LineReader::Result::kEnd) {
      stack.pop_back();
      if (stack.size() == 1) entries.push_back(MakeEntry(IniEntryKind::kIncludeEnd, {}, {}));
      continue;
    }
    const std::string_view line = Trim(raw, kWhiteSpace);
    if (line.empty()) continue;
    const bool in_main_file = stack.size() == 1;

    switch (line.front()) {
      case ';':
        if (in_main_file) {
          entries.push_back(MakeEntry(IniEntryKind::kComment, {}, line.substr(1)));
        }
        break;

      case '#': {
        if (!includes_allowed || line.size() < 8 || line.substr(1, 7) != "include") {
          return fail(IniError::kSyntax, reader, reader.line_number());
        }
        const std::string_view quoted = IncludeName(line);
        if (quoted.empty()) return fail(IniError::kSyntax, reader, reader.line_number());
        const std::string name(Trim(quoted, kWhiteSpace));
        // A failing include is reported at its directive.
        auto included = LineReader::Open(ResolveInclude(reader.path(), name), budget, failure);
        if (!included) return fail(0, reader, reader.line_number());
        // The entry keeps the name as written, which is what a save writes back.
        if (in_main_file) entries.push_back(MakeEntry(IniEntryKind::kIncludeStart, {}, name));
        if (stack.size() >= static_cast<std::size_t>(IniFile::kMaxOpenFiles)) {
          return fail(IniError::kIncludeTooDeep, reader, reader.line_number());
        }
        stack.push_back(std::move(included));
        break;
      }

      case '=': {
        if (entries.empty() || entries.back().kind != IniEntryKind::kKey ||
            entries.back().value.empty()) {
          return fail(IniError::kBadContinuation, reader, reader.line_number());
        }
        IniEntry& key = entries.back();
        // The last character is the "\" that ends a wrapped line.
        key.value.pop_back();
        key.value.append(line.substr(1));
        if (!continued) {
          key.wrap_width = ClampWrapWidth(static_cast<long long>(key_line_length));
          continued = true;
        }
        break;
      }

      case '[': {
        const std::string_view rest = TrimLeft(line.substr(1), kBlanks);
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
          return fail(IniError::kSyntax, reader, reader.line_number());
        }
        entries.push_back(
            MakeEntry(IniEntryKind::kSection, TrimRight(rest.substr(0, close), kBlanks), {}));
        break;
      }

      default: {
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
          return fail(IniError::kSyntax, reader, reader.line_number());
        }
        const std::string_view value = TrimLeft(line.substr(equals + 1), kBlanks);
        entries.push_back(
            MakeEntry(IniEntryKind::kKey, TrimRight(line.substr(0, equals), kBlanks), value));
        key_line_length = value.size();
        continued = false;
        break;
      }
    }
  }

  return true;
}

}  // namespace

bool IniFile::Load(std::string_view file_name, IniError& error) {
  std::size_t budget = kMaxLoadBytes;
  auto main_file = LineReader::Open(std::string(file_name), budget, error);
  if (!main_file) {
    error.file = std::string(file_name);
    error.line = 0;
    return false;
  }
  IniFile loaded;
  if (!ReadEntries(std::move(main_file), true, budget, loaded.entries_, error)) return false;
  *this = std::move(loaded);
  error.Clear();
  return true;
}

bool IniFile::LoadText(std::string_view text, std::string_view name, IniError& error) {
  std::size_t budget = kMaxLoadBytes;
  IniFile loaded;
  if (!ReadEntries(LineReader::FromText(text, std::string(name), budget), false, budget,
                   loaded.entries_, error)) {
    return false;
  }
  *this = std::move(loaded);
  error.Clear();
  return true;
}

// --- Saving --------------------------------------------------------------------

namespace {

// Writes a key so that it reads back as it is, wrapped at its width. The reader
// trims blanks after the "=" and white space at the end of every line, and a
// continuation line drops the last character before it: a value that begins with a
// blank or tab therefore starts on the first continuation line (the key line holds
// only the "\" that line drops), and a value that ends in white space gets a "\"
// after it and a last line of only "=". Lines stay within kMaxLineLength: a long
// name puts fewer characters on the key line and indents the others less.
void AppendKey(const IniEntry& entry, std::string& out) {
  out += entry.name;
  out += '=';
  const std::string_view value = entry.value;
  if (value.empty()) return;
  const std::size_t width = ClampWrapWidth(entry.wrap_width);
  const std::size_t name = entry.name.size();
  // A key with a value has a name of at most kMaxLineLength - 2 characters.
  const std::size_t key_line_room =
      IniFile::kMaxLineLength - std::min(name + 2, IniFile::kMaxLineLength);
  const bool leading_blank = kBlanks.find(value.front()) != std::string_view::npos;
  const bool trailing_space = kWhiteSpace.find(value.back()) != std::string_view::npos;
  std::size_t pos = leading_blank ? 0 : std::min({value.size(), width - 1, key_line_room});
  out += value.substr(0, pos);
  if (pos == value.size() && !trailing_space) return;
  const std::size_t indent = std::min(name, IniFile::kMaxLineLength - 2 - width);
  while (pos < value.size()) {
    out += "\\\n";
    out.append(indent, ' ');
    out += '=';
    const std::size_t part = std::min(value.size() - pos, width);
    out += value.substr(pos, part);
    pos += part;
  }
  if (trailing_space) {
    out += "\\\n";
    out.append(indent, ' ');
    out += '=';
  }
}

}  // namespace

std::string IniFile::ToText() const {
  std::string out;
  bool in_include = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const IniEntry& entry = entries_[i];
    switch (entry.kind) {
      case IniEntryKind::kSection:
        if (in_include) continue;
        if (i != 0) out += '\n';
        out += '[';
        out += entry.name;
        out += ']';
        break;

      case IniEntryKind::kKey:
        if (in_include) continue;
        AppendKey(entry, out);
        break;

      case IniEntryKind::kIncludeStart:
        in_include = true;
        if (i != 0) out += '\n';
        out += "#include <";
        out += entry.value;
        out += '>';
        break;

      case IniEntryKind::kIncludeEnd:
        in_include = false;
        continue;

      case IniEntryKind::kComment:
        out += ';';
        out += entry.value;
        break;
    }
    out += '\n';
  }
  return out;
}

bool IniFile::Save(std::string_view file_name, IniError& error) const {
  const std::string text = ToText();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  // Either failure leaves the old file as it was; the caller learns why it failed.
  ReplaceDetails details;
  if (ReplaceFileDurably(std::string(file_name), bytes, LinkPolicy::kFollow, &details) !=
      ReplaceResult::kDone) {
    Fail(error, IniError::kCannotOpen);
    error.system_error = details.error_number;
    return false;
  }
  error.Clear();
  return true;
}

bool IniFile::Save(std::string_view file_name, IniError& error,
                   std::string_view environment_variable) const {
  return Save(ChooseFileName(file_name, environment_variable), error);
}

// --- Lookups -------------------------------------------------------------------

bool IniFile::IsKind(int index, IniEntryKind kind) const {
  return index >= 0 && static_cast<std::size_t>(index) < entries_.size() &&
         entries_[static_cast<std::size_t>(index)].kind == kind;
}

IniFile::Match IniFile::ReadLookup(std::string_view section, std::string_view key) const {
  Match match;
  int header = -1;
  bool in_section = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const IniEntry& entry = entries_[i];
    if (entry.kind == IniEntryKind::kSection) {
      in_section = entry.name == section;
      if (in_section) header = static_cast<int>(i);
    } else if (entry.kind == IniEntryKind::kKey && in_section && entry.name == key) {
      match.header = header;
      match.key = static_cast<int>(i);
      return match;
    }
  }
  return match;
}

IniFile::Match IniFile::WriteLookup(std::string_view section, std::string_view key) const {
  Match match;
  int header = -1;
  bool in_section = false;
  bool in_include = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const IniEntry& entry = entries_[i];
    switch (entry.kind) {
      case IniEntryKind::kIncludeStart:
        in_include = true;
        break;
      case IniEntryKind::kIncludeEnd:
        in_include = false;
        break;
      case IniEntryKind::kSection:
        // Included headers only end the section in force.
        in_section = !in_include && entry.name == section;
        if (in_section) {
          header = static_cast<int>(i);
          if (match.first_main_header < 0) match.first_main_header = header;
        }
        break;
      case IniEntryKind::kKey:
        if (!in_include && in_section && entry.name == key && match.key < 0) {
          match.header = header;
          match.key = static_cast<int>(i);
        }
        break;
      case IniEntryKind::kComment:
        break;
    }
    if (match.key >= 0 && match.first_main_header >= 0) break;
  }
  return match;
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) {
  const Match match = ReadLookup(section, key);
  if (match.key < 0) return nullptr;
  current_section_ = match.header;
  current_key_ = match.key;
  return &entries_[static_cast<std::size_t>(match.key)].value;
}

int IniFile::FindHeader(std::string_view section) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].kind == IniEntryKind::kSection && entries_[i].name == section) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int IniFile::NextHeaderIndex(int from) const {
  for (std::size_t i = static_cast<std::size_t>(from + 1); i < entries_.size(); ++i) {
    if (entries_[i].kind == IniEntryKind::kSection) return static_cast<int>(i);
  }
  return -1;
}

int IniFile::NextKeyIndex(int from) const {
  for (std::size_t i = static_cast<std::size_t>(from + 1); i < entries_.size(); ++i) {
    if (entries_[i].kind == IniEntryKind::kSection) return -1;
    if (entries_[i].kind == IniEntryKind::kKey) return static_cast<int>(i);
  }
  return -1;
}

// --- Getters -------------------------------------------------------------------

bool IniFile::Get(std::string_view section, std::string_view key, std::string& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = *found;
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, std::span<char> buffer) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  if (buffer.empty()) return true;
  const std::size_t length = std::min(found->size(), buffer.size() - 1);
  std::copy_n(found->data(), length, buffer.data());
  buffer[length] = '\0';
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, char& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = found->empty() ? '\0' : found->front();
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, signed char& value) {
  char c = '\0';
  if (!Get(section, key, c)) return false;
  value = static_cast<signed char>(c);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, unsigned char& value) {
  char c = '\0';
  if (!Get(section, key, c)) return false;
  value = static_cast<unsigned char>(c);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, short& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = static_cast<short>(ToInt32(*found));
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, int& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = static_cast<int>(ToInt32(*found));
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, long& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = std::strtol(found->c_str(), nullptr, 0);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, long long& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = std::strtoll(found->c_str(), nullptr, 0);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, unsigned short& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = static_cast<unsigned short>(ToUInt32(*found));
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, unsigned int& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = static_cast<unsigned int>(ToUInt32(*found));
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, unsigned long& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = std::strtoul(found->c_str(), nullptr, 0);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, unsigned long long& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = std::strtoull(found->c_str(), nullptr, 0);
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, float& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = static_cast<float>(std::strtod(found->c_str(), nullptr));
  return true;
}

bool IniFile::Get(std::string_view section, std::string_view key, double& value) {
  const std::string* found = Find(section, key);
  if (found == nullptr) return false;
  value = std::strtod(found->c_str(), nullptr);
  return true;
}

bool IniFile::GetBytes(std::string_view section, std::string_view key,
                       std::span<std::uint8_t> bytes) {
  const std::string* found = Find(section, key);
  if (found == nullptr || found->size() != 2 * bytes.size()) return false;
  if (!std::all_of(found->begin(), found->end(), [](char c) { return HexDigit(c) >= 0; })) {
    return false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] =
        static_cast<std::uint8_t>(HexDigit((*found)[2 * i]) * 16 + HexDigit((*found)[2 * i + 1]));
  }
  return true;
}

// --- Setters -------------------------------------------------------------------

bool IniFile::Set(std::string_view section, std::string_view key, std::string_view value,
                  bool append) {
  if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
    return false;
  }
  Match match = WriteLookup(section, key);
  if (match.key >= 0) {
    std::string& stored = entries_[static_cast<std::size_t>(match.key)].value;
    if (append) {
      stored.append(value);
    } else {
      stored.assign(value);
    }
    current_section_ = match.header;
    current_key_ = match.key;
    return true;
  }
  if (match.first_main_header < 0) {
    entries_.insert(entries_.begin(), MakeEntry(IniEntryKind::kSection, section, {}));
    match.first_main_header = 0;
  }
  const int key_index = match.first_main_header + 1;
  entries_.insert(entries_.begin() + key_index, MakeEntry(IniEntryKind::kKey, key, value));
  current_section_ = match.first_main_header;
  current_key_ = key_index;
  return true;
}

bool IniFile::Set(std::string_view section, std::string_view key, char value) {
  return Set(section, key, std::string_view(&value, 1));
}

bool IniFile::Set(std::string_view section, std::string_view key, signed char value) {
  return Set(section, key, static_cast<char>(value));
}

bool IniFile::Set(std::string_view section, std::string_view key, unsigned char value) {
  return Set(section, key, static_cast<char>(value));
}

bool IniFile::SetSigned(std::string_view section, std::string_view key, long long value) {
  return Set(section, key, std::string_view(std::to_string(value)));
}

bool IniFile::SetUnsigned(std::string_view section, std::string_view key,
                          unsigned long long value) {
  return Set(section, key, std::string_view(std::to_string(value)));
}

bool IniFile::Set(std::string_view section, std::string_view key, double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << value;
  return Set(section, key, std::string_view(text.str()));
}

bool IniFile::SetBytes(std::string_view section, std::string_view key,
                       std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return Set(section, key, std::string_view(text));
}

// --- Enumeration with the object's cursors ---------------------------------------

bool IniFile::FirstSection(std::string& name) {
  current_section_ = NextHeaderIndex(-1);
  if (current_section_ < 0) return false;
  name = entries_[static_cast<std::size_t>(current_section_)].name;
  return true;
}

bool IniFile::NextSection(std::string& name) {
  if (current_section_ < 0) return false;
  current_section_ = NextHeaderIndex(current_section_);
  if (current_section_ < 0) return false;
  name = entries_[static_cast<std::size_t>(current_section_)].name;
  return true;
}

bool IniFile::FirstKey(std::string_view section, std::string& key, std::string& value) {
  current_section_ = FindHeader(section);
  current_key_ = current_section_;
  if (current_section_ < 0) return false;
  return NextKey(key, value);
}

bool IniFile::NextKey(std::string& key, std::string& value) {
  if (current_key_ < 0) return false;
  current_key_ = NextKeyIndex(current_key_);
  if (current_key_ < 0) return false;
  const IniEntry& entry = entries_[static_cast<std::size_t>(current_key_)];
  key = entry.name;
  value = entry.value;
  return true;
}

// --- Caller-owned cursors --------------------------------------------------------

bool IniFile::SectionCursor::First() {
  index_ = file_->NextHeaderIndex(-1);
  return index_ >= 0;
}

bool IniFile::SectionCursor::Next() {
  if (index_ < 0) return false;
  index_ = file_->NextHeaderIndex(index_);
  return index_ >= 0;
}

std::string IniFile::SectionCursor::Name() const {
  if (!file_->IsKind(index_, IniEntryKind::kSection)) return {};
  return file_->entries_[static_cast<std::size_t>(index_)].name;
}

bool IniFile::KeyCursor::First(std::string_view section) {
  section_index_ = file_->FindHeader(section);
  key_index_ = section_index_ < 0 ? -1 : file_->NextKeyIndex(section_index_);
  return key_index_ >= 0;
}

bool IniFile::KeyCursor::Next() {
  if (key_index_ < 0) return false;
  key_index_ = file_->NextKeyIndex(key_index_);
  return key_index_ >= 0;
}

std::string IniFile::KeyCursor::Name() const {
  if (!file_->IsKind(key_index_, IniEntryKind::kKey)) return {};
  return file_->entries_[static_cast<std::size_t>(key_index_)].name;
}

std::string IniFile::KeyCursor::Value() const {
  if (!file_->IsKind(key_index_, IniEntryKind::kKey)) return {};
  return file_->entries_[static_cast<std::size_t>(key_index_)].value;
}

// --- Removal and layout --------------------------------------------------------------

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  const Match match = ReadLookup(section, key);
  if (match.key < 0) return false;
  entries_.erase(entries_.begin() + match.key);
  current_section_ = current_key_ = -1;
  return true;
}

bool IniFile::DeleteSection(std::string_view section) {
  const int header = FindHeader(section);
  if (header < 0) return false;
  auto end = entries_.begin() + header + 1;
  while (end != entries_.end() && end->kind != IniEntryKind::kSection) ++end;
  // Keys go; comments and include markers between them stay.
  const auto kept = std::remove_if(entries_.begin() + header + 1, end,
                                   [](const IniEntry& e) { return e.kind == IniEntryKind::kKey; });
  entries_.erase(kept, end);
  entries_.erase(entries_.begin() + header);
  current_section_ = current_key_ = -1;
  return true;
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The keys of a section and name in entry order, as a reader that applies them in
// order meets them: every header, included ones too, sets the section in force.
struct KeyCopies {
  std::vector<std::size_t> main_file;
  std::optional<std::size_t> last;  // the last copy, main file or included
  bool last_included = false;
};

KeyCopies FindCopies(const std::vector<IniEntry>& entries, std::string_view section,
                     std::string_view key) {
  KeyCopies copies;
  bool in_section = false;
  bool in_include = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const IniEntry& entry = entries[i];
    if (entry.kind == IniEntryKind::kIncludeStart) in_include = true;
    if (entry.kind == IniEntryKind::kIncludeEnd) in_include = false;
    if (entry.kind == IniEntryKind::kSection) in_section = SameName(entry.name, section);
    if (entry.kind != IniEntryKind::kKey || !in_section || !SameName(entry.name, key)) continue;
    if (!in_include) copies.main_file.push_back(i);
    copies.last = i;
    copies.last_included = in_include;
  }
  return copies;
}

}  // namespace

bool IniFile::SetOverriding(std::string_view section, std::string_view key,
                            std::string_view value) {
  if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
    return false;
  }
  current_section_ = current_key_ = -1;
  KeyCopies copies = FindCopies(entries_, section, key);
  if (copies.last && !copies.last_included) {
    // The last copy is the main file's: it takes the value, the earlier ones go.
    entries_[*copies.last].value.assign(value);
    copies.main_file.pop_back();
    for (auto i = copies.main_file.rbegin(); i != copies.main_file.rend(); ++i) {
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
    }
    return true;
  }
  for (auto i = copies.main_file.rbegin(); i != copies.main_file.rend(); ++i) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
  }
  // The last included copy, if any, now that the main file's are gone.
  const std::optional<std::size_t> after = FindCopies(entries_, section, key).last;
  std::optional<std::size_t> header;
  bool in_include = false;
  for (std::size_t i = after ? *after + 1 : 0; i < entries_.size() && !header; ++i) {
    const IniEntry& entry = entries_[i];
    if (entry.kind == IniEntryKind::kIncludeStart) in_include = true;
    if (entry.kind == IniEntryKind::kIncludeEnd) in_include = false;
    if (!in_include && entry.kind == IniEntryKind::kSection && SameName(entry.name, section)) {
      header = i;
    }
  }
  if (!header) {
    header = entries_.size();
    entries_.push_back(MakeEntry(IniEntryKind::kSection, section, {}));
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(*header + 1),
                  MakeEntry(IniEntryKind::kKey, key, value));
  return true;
}

bool IniFile::DeleteSectionEverywhere(std::string_view section) {
  bool removed = false;
  bool in_include = false;
  for (std::size_t i = 0; i < entries_.size();) {
    const IniEntry& entry = entries_[i];
    if (entry.kind == IniEntryKind::kIncludeStart) in_include = true;
    if (entry.kind == IniEntryKind::kIncludeEnd) in_include = false;
    if (in_include || entry.kind != IniEntryKind::kSection || !SameName(entry.name, section)) {
      ++i;
      continue;
    }
    // The header and the main-file keys up to the next header; comments and include
    // markers stay, and so does what an include brings.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    bool inside = false;
    while (i < entries_.size() && entries_[i].kind != IniEntryKind::kSection) {
      const IniEntryKind kind = entries_[i].kind;
      if (kind == IniEntryKind::kIncludeStart) inside = true;
      if (kind == IniEntryKind::kIncludeEnd) inside = false;
      if (kind == IniEntryKind::kKey && !inside) {
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    in_include = inside;
    removed = true;
  }
  current_section_ = current_key_ = -1;
  return removed;
}

bool IniFile::SetWrapWidth(std::string_view section, std::string_view key, int width) {
  const Match match = WriteLookup(section, key);
  if (match.key < 0) return false;
  entries_[static_cast<std::size_t>(match.key)].wrap_width = ClampWrapWidth(width);
  current_section_ = match.header;
  current_key_ = match.key;
  return true;
}

void IniFile::SetWrapWidth(int width) {
  for (IniEntry& entry : entries_) entry.wrap_width = ClampWrapWidth(width);
}

}  // namespace pagora
