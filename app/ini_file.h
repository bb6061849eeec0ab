// A configuration file of sections and keys held in memory line kind by line kind,
// in file order, so that it can be read, changed and written back. Included files'
// content is held inline (read-only: saving writes the include directive, never the
// included file). Used for pagorad.ini by the service program and the setup tool,
// and for the optional message text file.
//
// An IniFile belongs to one thread at a time; it has no lock. Getters move the
// object's own enumeration cursors, hence they are not const.
//
// Getter contract: every getter returns true when the key was found and leaves
// its output untouched otherwise, so callers set the default before calling:
//
//   std::uint32_t sleep_ms = 0;
//   ini.Get("System", "msSleep", sleep_ms);
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/ini_error.h"

namespace pagora {

enum class IniEntryKind : std::uint8_t {
  kSection = 1,       // "[name]"
  kKey = 2,           // "name=value" (with its continuation lines)
  kIncludeStart = 3,  // "#include <value>" of the main file; the content follows
  kIncludeEnd = 4,    // end of the included content
  kComment = 5,       // ";value" (main file only)
};

struct IniEntry {
  static constexpr std::uint8_t kMinWrapWidth = 20;
  static constexpr std::uint8_t kMaxWrapWidth = 200;
  static constexpr std::uint8_t kDefaultWrapWidth = 70;

  IniEntryKind kind = IniEntryKind::kKey;
  // For keys: the longest value part written on one line, within 20 to 200.
  std::uint8_t wrap_width = kDefaultWrapWidth;
  std::string name;   // section or key name; empty for the other kinds
  std::string value;  // key value, comment text, or include file name

  friend bool operator==(const IniEntry&, const IniEntry&) = default;
};

class IniFile {
 public:
  // At most this many files are open at once while loading, the main file included.
  static constexpr int kMaxOpenFiles = 10;
  // Longer lines are cut to this many characters; the rest is thrown away.
  static constexpr std::size_t kMaxLineLength = 511;
  // The most bytes one load reads, the main file and its includes together: far
  // beyond any real configuration, and a bound on the memory a wrong file can take.
  static constexpr std::size_t kMaxLoadBytes = 4 * 1024 * 1024;

  // Enumeration of section headers with a cursor the caller owns, so that several
  // enumerations can run at once. Every header occurrence counts, also repeated
  // names and headers of included files. The cursor must not outlive the file.
  class SectionCursor {
   public:
    explicit SectionCursor(const IniFile& file) : file_(&file) {}
    bool First();
    bool Next();
    // The name of the header the cursor points at; empty when it points at none.
    std::string Name() const;
    int index() const { return index_; }

   private:
    const IniFile* file_;
    int index_ = -1;
  };

  // Enumeration of the keys under the first header of a section, with a cursor
  // the caller owns. Comments and include markers are stepped over; the walk ends
  // at the next section header. The cursor must not outlive the file.
  class KeyCursor {
   public:
    explicit KeyCursor(const IniFile& file) : file_(&file) {}
    bool First(std::string_view section);
    bool Next();
    // Name and value of the key the cursor points at; empty when it points at none.
    std::string Name() const;
    std::string Value() const;
    int section_index() const { return section_index_; }
    int key_index() const { return key_index_; }

   private:
    const IniFile* file_;
    int section_index_ = -1;
    int key_index_ = -1;
  };

  IniFile() = default;

  // --- Files ---------------------------------------------------------------
  // Reads a file, with its include directives. On success this object is replaced
  // by the file's content, the cursors are -1 and the error is cleared; on failure
  // this object is left as it was and the error is filled, with the file and line
  // where reading stopped. A relative include name is taken against the folder of
  // the file that holds the directive. Only regular files are read (1007), opened
  // without waiting, and at most kMaxLoadBytes in all (1008).
  bool Load(std::string_view file_name, IniError& error);
  // As Load for a text already read (for example through a descriptor that was
  // checked), named `name` in the error; an include directive is a syntax error
  // (1002) here, so that nothing else is read.
  bool LoadText(std::string_view text, std::string_view name, IniError& error);
  // As Load, but when the environment variable is set its value is the file name.
  bool Load(std::string_view file_name, IniError& error, std::string_view environment_variable);

  // Writes the object (line ends LF). The file is replaced whole or not at all: a
  // temporary file in the same folder is written, flushed and renamed over the
  // old one, whose permissions it takes over. False with code 1000 on failure.
  bool Save(std::string_view file_name, IniError& error) const;
  bool Save(std::string_view file_name, IniError& error,
            std::string_view environment_variable) const;

  // --- Typed getters (read lookup: the first matching key in file order, in any
  // header of that name, included content too; it becomes the current key) -----
  bool Get(std::string_view section, std::string_view key, std::string& value);
  // The value cut to at most buffer.size() - 1 characters and a NUL; an empty
  // buffer receives nothing (still true when the key exists).
  bool Get(std::string_view section, std::string_view key, std::span<char> buffer);
  // The first character of the value, NUL for an empty value.
  bool Get(std::string_view section, std::string_view key, char& value);
  bool Get(std::string_view section, std::string_view key, signed char& value);
  bool Get(std::string_view section, std::string_view key, unsigned char& value);
  // Integers in C notation (decimal, "0x" hexadecimal, leading-zero octal), read
  // up to the first unfit character; text that is no number gives 0. 32-bit
  // results saturate at their range as a 32-bit strtol/strtoul does; 16-bit
  // results are the low 16 bits of the 32-bit result.
  bool Get(std::string_view section, std::string_view key, short& value);
  bool Get(std::string_view section, std::string_view key, int& value);
  bool Get(std::string_view section, std::string_view key, long& value);
  bool Get(std::string_view section, std::string_view key, long long& value);
  bool Get(std::string_view section, std::string_view key, unsigned short& value);
  bool Get(std::string_view section, std::string_view key, unsigned int& value);
  bool Get(std::string_view section, std::string_view key, unsigned long& value);
  bool Get(std::string_view section, std::string_view key, unsigned long long& value);
  // Reals as C strtod reads them.
  bool Get(std::string_view section, std::string_view key, float& value);
  bool Get(std::string_view section, std::string_view key, double& value);
  // Exactly 2 * bytes.size() hexadecimal digits, high digit first ("A"-"F" are
  // taken too); any other length or character gives false and leaves the bytes.
  bool GetBytes(std::string_view section, std::string_view key, std::span<std::uint8_t> bytes);

  // --- Setters (write lookup: only main-file keys match). A missing key is put
  // first under the first main-file header of the section; a missing section gets
  // a new header at the very top. The key becomes the current key. ---------------
  // A name or value that would not read back as itself is refused (false, nothing
  // changed): any line feed, a "]" in a section name, a key name that is empty,
  // holds "=" or begins with ";", "#", "[" or white space, names with blanks at
  // their ends, and names too long for their lines to be read whole: a section
  // name over 509 characters, a key name over 309 (its wrapped lines at the widest
  // wrap width). Values may begin or end with white space: Save writes them so
  // that they read back (see ToText).
  bool Set(std::string_view section, std::string_view key, std::string_view value,
           bool append = false);
  bool Set(std::string_view section, std::string_view key, const char* value, bool append = false) {
    return Set(section, key, std::string_view(value), append);
  }
  bool Set(std::string_view section, std::string_view key, const std::string& value,
           bool append = false) {
    return Set(section, key, std::string_view(value), append);
  }
  // A one-character text.
  bool Set(std::string_view section, std::string_view key, char value);
  bool Set(std::string_view section, std::string_view key, signed char value);
  bool Set(std::string_view section, std::string_view key, unsigned char value);
  // Decimal digits, with "-" for negative values (bool gives "1" or "0").
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, signed char> &&
           !std::same_as<T, unsigned char>) bool Set(std::string_view section, std::string_view key,
                                                     T value) {
    if constexpr (std::is_signed_v<T>) {
      return SetSigned(section, key, static_cast<long long>(value));
    } else {
      return SetUnsigned(section, key, static_cast<unsigned long long>(value));
    }
  }
  // The default stream output of a double: 6 significant digits, fixed or
  // exponent form as shorter.
  bool Set(std::string_view section, std::string_view key, double value);
  bool Set(std::string_view section, std::string_view key, float value) {
    return Set(section, key, static_cast<double>(value));
  }
  // Two lowercase hexadecimal digits per byte, high digit first.
  bool SetBytes(std::string_view section, std::string_view key,
                std::span<const std::uint8_t> bytes);

  // --- Enumeration with the object's own cursors -----------------------------
  // Section headers in entry order, every occurrence once.
  bool FirstSection(std::string& name);
  bool NextSection(std::string& name);
  // Keys under the first header of the section, then on from the current key.
  bool FirstKey(std::string_view section, std::string& key, std::string& value);
  bool NextKey(std::string& key, std::string& value);

  // --- Removal and layout -----------------------------------------------------
  // Removes the key the read lookup finds. Both cursors become -1.
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes the first header of that name and every key after it up to the next
  // header (comments and include markers stay). Both cursors become -1.
  bool DeleteSection(std::string_view section);
  // --- Edits for a reader that applies every key in entry order, so that the last
  // one of a name wins (the configuration tree's start-up replay). Section and key
  // names are compared without regard to ASCII letter case here. --------------------
  // Sets the key so that such a reader meets it after every other key of that
  // section and name, included files' keys too: a main-file key that nothing later
  // overrides takes the value in place (its name keeps its spelling); otherwise the
  // main-file copies are removed and the key goes first under a main-file header of
  // the section that stands after the last included copy, or under a new header at
  // the end. Other main-file copies are removed, so one key stays. False, nothing
  // changed, for names or a value that Set refuses.
  bool SetOverriding(std::string_view section, std::string_view key, std::string_view value);
  // Removes every main-file header of that section with the keys after it up to the
  // next header, as DeleteSection does for one. Keys of the section in included files
  // stay. True when a header was removed. Both cursors become -1.
  bool DeleteSectionEverywhere(std::string_view section);

  // Wrap width of the key the write lookup finds (a main-file key), clamped to
  // 20 to 200.
  bool SetWrapWidth(std::string_view section, std::string_view key, int width);
  // Wrap width of every entry, clamped to 20 to 200.
  void SetWrapWidth(int width);

  // --- Inspection ---------------------------------------------------------------
  const std::vector<IniEntry>& entries() const { return entries_; }
  int current_section() const { return current_section_; }
  int current_key() const { return current_key_; }
  // The text Save writes. A key's value that begins with a blank or tab starts on
  // its first continuation line, after a key line that ends in "\" alone; one that
  // ends in white space is followed by "\" and a last line of only "=". Lines stay
  // within kMaxLineLength, also for the long names a loaded file may hold.
  std::string ToText() const;

 private:
  struct Match {
    int header = -1;  // header in force where the key was found
    int key = -1;
    int first_main_header = -1;  // write lookup only
  };

  Match ReadLookup(std::string_view section, std::string_view key) const;
  Match WriteLookup(std::string_view section, std::string_view key) const;
  // The value of the key the read lookup finds, which becomes the current key.
  const std::string* Find(std::string_view section, std::string_view key);
  int FindHeader(std::string_view section) const;
  // Index of the first header after `from` (exclusive; -1 starts at the top), or -1.
  int NextHeaderIndex(int from) const;
  // Index of the key after `from` (exclusive) up to the next header, or -1.
  int NextKeyIndex(int from) const;
  bool IsKind(int index, IniEntryKind kind) const;
  bool SetSigned(std::string_view section, std::string_view key, long long value);
  bool SetUnsigned(std::string_view section, std::string_view key, unsigned long long value);

  std::vector<IniEntry> entries_;
  int current_section_ = -1;
  int current_key_ = -1;
};

}  // namespace pagora
