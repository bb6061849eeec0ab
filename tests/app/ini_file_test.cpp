#include "app/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_size_limit.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

// Entries in a compact form: "[name]", "name=value", ";text", "#<file>", "#end".
std::vector<std::string> Describe(const IniFile& ini) {
  std::vector<std::string> out;
  for (const IniEntry& e : ini.entries()) {
    switch (e.kind) {
      case IniEntryKind::kSection:
        out.push_back("[" + e.name + "]");
        break;
      case IniEntryKind::kKey:
        out.push_back(e.name + "=" + e.value);
        break;
      case IniEntryKind::kComment:
        out.push_back(";" + e.value);
        break;
      case IniEntryKind::kIncludeStart:
        out.push_back("#<" + e.value + ">");
        break;
      case IniEntryKind::kIncludeEnd:
        out.push_back("#end");
        break;
    }
  }
  return out;
}

using Lines = std::vector<std::string>;

// A private folder for each test, removed afterwards.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "ini_file_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Loads `text` as the main file; the error code is 0 on success.
  IniFile LoadText(const std::string& text, std::uint16_t* code = nullptr) {
    IniFile ini;
    IniError error;
    const bool loaded = ini.Load(Write("main.ini", text), error);
    EXPECT_EQ(loaded, error.ok());
    if (code != nullptr) *code = error.code;
    return ini;
  }

  // Saves, then returns the text on disk.
  std::string SaveText(const IniFile& ini) {
    IniError error;
    const std::string path = PathOf("saved.ini");
    EXPECT_TRUE(ini.Save(path, error));
    EXPECT_TRUE(error.ok());
    return Read(path);
  }

  fs::path dir_;
};

// --- Reading: line kinds -----------------------------------------------------------

TEST_F(IniFileTest, ReadsEveryLineKind) {
  struct Case {
    const char* text;
    Lines expected;
  };
  const Case cases[] = {
      // Blanks around names, "=" and values are not part of them.
      {"[  Links  ]\n  Port  =  COM2  \n", {"[Links]", "Port=COM2"}},
      // A continuation drops the last character of the text before, "\" or not.
      {"[a]\nk=abc\n=def\n", {"[a]", "k=abdef"}},
      // After "=" the continuation text is taken unchanged, blanks included.
      {"[a]\nk=ab\\\n   =  cd\n", {"[a]", "k=ab  cd"}},
      // A comment holding an include directive is a comment.
      {";#include <nothing.ini>\n", {";#include <nothing.ini>"}},
      {"; spaced comment \n", {"; spaced comment"}},
      // Anything after "]" is ignored; an empty name is a name.
      {"[a] trailing\n[]\n[b]]\n", {"[a]", "[]", "[b]"}},
      // Only the first "=" separates; quotes are part of the value; empty values.
      {"[a]\nk = x=\"y\"\nempty=\n", {"[a]", "k=x=\"y\"", "empty="}},
      // Blank lines are not kept; CR LF and LF both end lines; a last line
      // without a line end counts.
      {"\n \t\r\n[a]\r\n\r\nk=v\r\nlast=1", {"[a]", "k=v", "last=1"}},
      // Keys before the first header are kept in place.
      {"top=1\n[a]\n", {"top=1", "[a]"}},
  };
  for (const Case& c : cases) {
    std::uint16_t code = 1;
    const IniFile ini = LoadText(c.text, &code);
    EXPECT_EQ(code, 0) << c.text;
    EXPECT_EQ(Describe(ini), c.expected) << c.text;
  }
}

TEST_F(IniFileTest, LongLinesAreCutAt511Characters) {
  // 600 characters: the key line keeps 511, the rest is thrown away and the next
  // line is read normally.
  const std::string long_value(598, 'v');
  IniFile ini = LoadText("[a]\nk=" + long_value + "\nnext=1\n");
  std::string value;
  ASSERT_TRUE(ini.Get("a", "k", value));
  EXPECT_EQ(value, long_value.substr(0, 511 - 2));
  int next = 0;
  EXPECT_TRUE(ini.Get("a", "next", next));
  EXPECT_EQ(next, 1);

  // A cut section header loses its "]": a syntax error.
  std::uint16_t code = 0;
  LoadText("[" + std::string(600, 's') + "]\n", &code);
  EXPECT_EQ(code, IniError::kSyntax);

  // Exactly 511 characters and a CR LF: nothing lost, nothing left over.
  const std::string exact(509, 'e');
  ini = LoadText("[a]\nk=" + exact + "\r\nnext=2\n");
  ASSERT_TRUE(ini.Get("a", "k", value));
  EXPECT_EQ(value, exact);
  ASSERT_TRUE(ini.Get("a", "next", next));
  EXPECT_EQ(next, 2);
}

TEST_F(IniFileTest, BadInputFailsWithItsCodeAndKeepsTheObject) {
  struct Case {
    const char* text;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"[a]\nk=\n=def\n", IniError::kBadContinuation},       // empty value
      {"=def\n", IniError::kBadContinuation},                // nothing before
      {"[a]\n=def\n", IniError::kBadContinuation},           // a header before
      {"[a]\nk=v\n;c\n=def\n", IniError::kBadContinuation},  // a comment before
      {"#define X\n", IniError::kSyntax},
      {"#includ\n", IniError::kSyntax},
      {"#Include <x>\n", IniError::kSyntax},
      {"#include\n", IniError::kSyntax},
      {"#include x.ini\n", IniError::kSyntax},
      {"#include <>\n", IniError::kSyntax},
      {"#include \"\"\n", IniError::kSyntax},
      {"#include <x.ini\n", IniError::kSyntax},
      {"[a\n", IniError::kSyntax},
      {"[a]\njust a line\n", IniError::kSyntax},
      {"#include <does-not-exist.ini>\n", IniError::kCannotOpen},
      {"#include < >\n", IniError::kCannotOpen},  // trimmed to an empty name
  };
  for (const Case& c : cases) {
    IniFile ini = LoadText("[old]\nkey=kept\n");
    IniError error;
    EXPECT_FALSE(ini.Load(Write("bad.ini", c.text), error)) << c.text;
    EXPECT_EQ(error.category, IniError::kCategory) << c.text;
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(Describe(ini), (Lines{"[old]", "key=kept"})) << c.text;
  }

  IniFile fresh;
  IniError error;
  EXPECT_FALSE(fresh.Load(PathOf("missing.ini"), error));
  EXPECT_EQ(error.ToString(), "100.1000");
  EXPECT_EQ(error.system_error, ENOENT);
  EXPECT_FALSE(fresh.Load(dir_.string(), error));  // a folder is no file
  EXPECT_EQ(error.code, IniError::kNotRegularFile);
  EXPECT_TRUE(fresh.entries().empty());
  int untouched = 42;
  EXPECT_FALSE(fresh.Get("old", "key", untouched));
  EXPECT_EQ(untouched, 42);

  // A later success clears the error.
  EXPECT_TRUE(fresh.Load(Write("good.ini", "[a]\n"), error));
  EXPECT_EQ(error, IniError{});
}

// --- Includes --------------------------------------------------------------------

TEST_F(IniFileTest, IncludedContentIsInlineAndNeverWritten) {
  const std::string inner = Write("inner.ini", "deep=1\n;dropped\n");
  const std::string outer =
      Write("outer.ini", "top=1\n; dropped too\n[Inc]\nk=2\n#include \"" + inner + "\"\n");
  IniFile ini =
      LoadText("[Main]\na=1\n#include \"" + outer + "\"\n[Next]\n#include <" + inner + ">\n");
  // Only the outermost directive has markers; included comments are dropped.
  EXPECT_EQ(Describe(ini),
            (Lines{"[Main]", "a=1", "#<" + outer + ">", "top=1", "[Inc]", "k=2", "deep=1", "#end",
                   "[Next]", "#<" + inner + ">", "deep=1", "#end"}));

  // Keys at the top of an included file belong to the section in force.
  int value = 0;
  EXPECT_TRUE(ini.Get("Main", "top", value));
  EXPECT_TRUE(ini.Get("Inc", "deep", value));
  EXPECT_TRUE(ini.Get("Next", "deep", value));
  EXPECT_FALSE(ini.Get("Main", "deep", value));

  // Both directive forms come back with angle brackets; included lines stay out.
  EXPECT_EQ(SaveText(ini),
            "[Main]\na=1\n\n#include <" + outer + ">\n\n[Next]\n\n#include <" + inner + ">\n");
}

// Under a service manager the working directory is "/": a relative include must
// load the same file from anywhere, found beside the file that holds the directive.
TEST_F(IniFileTest, IncludeNamesAreTakenBesideTheIncludingFile) {
  fs::create_directories(dir_ / "sub" / "deeper");
  Write("sub/child.ini", "[Child]\nk=1\n#include <deeper/grandchild.ini>\n");
  Write("sub/deeper/grandchild.ini", "g=2\n");
  // Decoys where the working directory would find them.
  Write("child.ini", "[Wrong]\n");
  fs::create_directories(dir_ / "deeper");
  Write("deeper/grandchild.ini", "wrong=1\n");
  const std::string main = Write("sub/main.ini", "#include <child.ini>\n");
  const Lines expected{"#<child.ini>", "[Child]", "k=1", "g=2", "#end"};

  const fs::path before = fs::current_path();
  for (const fs::path& cwd : {fs::path("/"), dir_, dir_ / "sub", dir_ / "sub" / "deeper"}) {
    SCOPED_TRACE(cwd.string());
    fs::current_path(cwd);
    IniFile ini;
    IniError error;
    EXPECT_TRUE(ini.Load(main, error)) << error.file << ":" << error.line;
    EXPECT_EQ(Describe(ini), expected);
  }
  // A relative main file name: its folder is taken against the working directory.
  fs::current_path(dir_);
  IniFile relative;
  IniError error;
  EXPECT_TRUE(relative.Load("sub/main.ini", error));
  EXPECT_EQ(Describe(relative), expected);
  fs::current_path(before);
}

// The loader names the file and line where it stopped, so that start-up can say
// "name, line, error".
TEST_F(IniFileTest, LoadErrorsNameTheFileAndLine) {
  const std::string inner = Write("inner.ini", "[In]\na=1\n\n  b = 2\nno equals sign\n");
  const std::string self = PathOf("self.ini");
  Write("self.ini", "; loops\n#include <self.ini>\n");
  struct Case {
    const char* name;
    std::string text;
    std::uint16_t code;
    std::string file;  // empty: the main file
    std::uint32_t line;
  };
  const Case cases[] = {
      {"stray line", "[a]\nk=1\n\nstray\n", IniError::kSyntax, "", 4},
      {"stray line, no line end", "[a]\r\nstray", IniError::kSyntax, "", 2},
      {"bad directive", "\n\n#define x\n", IniError::kSyntax, "", 3},
      {"bad continuation", "[a]\n=x\n", IniError::kBadContinuation, "", 2},
      {"missing include", "[a]\n#include <nowhere.ini>\n", IniError::kCannotOpen, "", 2},
      {"error inside an include", "[a]\n#include <inner.ini>\n", IniError::kSyntax, inner, 5},
      {"include loop", "#include <self.ini>\n", IniError::kIncludeTooDeep, self, 2},
      {"folder included", "x=1\n#include <.>\n", IniError::kNotRegularFile, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string main = Write("main.ini", c.text);
    IniFile ini;
    IniError error;
    EXPECT_FALSE(ini.Load(main, error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.file, c.file.empty() ? main : c.file);
    EXPECT_EQ(error.line, c.line);
  }
  // A main file that cannot be opened has no line; success clears the place.
  IniFile ini;
  IniError error;
  EXPECT_FALSE(ini.Load(PathOf("missing.ini"), error));
  EXPECT_EQ(error.file, PathOf("missing.ini"));
  EXPECT_EQ(error.line, 0u);
  EXPECT_TRUE(ini.Load(Write("ok.ini", "[a]\n"), error));
  EXPECT_EQ(error, IniError{});
}

// A text already read is parsed as a file that may not read any other.
TEST_F(IniFileTest, LoadTextReadsNoOtherFile) {
  const std::string other = Write("other.ini", "[Other]\nk=1\n");
  IniFile ini = LoadText("[old]\nk=1\n");
  IniError error;
  EXPECT_FALSE(ini.LoadText("[a]\nk=1\n#include <" + other + ">\n", "secrets.ini", error));
  EXPECT_EQ(error.code, IniError::kSyntax);
  EXPECT_EQ(error.file, "secrets.ini");
  EXPECT_EQ(error.line, 3u);
  EXPECT_EQ(Describe(ini), (Lines{"[old]", "k=1"}));
  EXPECT_TRUE(ini.LoadText("[a]\r\nk = v\nlong=ab\\\n =cd", "secrets.ini", error));
  EXPECT_EQ(Describe(ini), (Lines{"[a]", "k=v", "long=abcd"}));
  EXPECT_EQ(error, IniError{});
}

// A FIFO or a device in place of a file would block the start-up (a FIFO without a
// writer blocks the open, a terminal its reads) or never end (/dev/zero): only
// regular files are read, and one load reads a bounded amount.
TEST_F(IniFileTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::string fifo = PathOf("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = PathOf("big.ini");
  {
    std::ofstream out(big, std::ios::binary);
    const std::string line = "; " + std::string(1000, 'x') + "\n";
    for (std::size_t n = 0; n <= IniFile::kMaxLoadBytes / line.size(); ++n) out << line;
  }
  // Exactly the bound is still read.
  const std::string exact = PathOf("exact.ini");
  {
    std::ofstream out(exact, std::ios::binary);
    out << "[a]\nk=1\n" << std::string(IniFile::kMaxLoadBytes - 9, '\n');
  }
  struct Case {
    const char* name;
    std::string path;
    std::uint16_t code;
    std::string file;  // where the error is reported
  };
  const Case cases[] = {
      {"fifo", fifo, IniError::kNotRegularFile, fifo},
      {"zero device", "/dev/zero", IniError::kNotRegularFile, "/dev/zero"},
      {"null device", "/dev/null", IniError::kNotRegularFile, "/dev/null"},
      {"too large", big, IniError::kTooLarge, big},
      {"fifo included", Write("inc_fifo.ini", "#include <fifo.ini>\n"), IniError::kNotRegularFile,
       PathOf("inc_fifo.ini")},
      {"device included", Write("inc_dev.ini", "[a]\n#include </dev/zero>\n"),
       IniError::kNotRegularFile, PathOf("inc_dev.ini")},
      // The bound holds for the files of one load together.
      {"included twice", Write("twice.ini", "#include <exact.ini>\n#include <exact.ini>\n"),
       IniError::kTooLarge, exact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = LoadText("[old]\nk=1\n");
    IniError error;
    EXPECT_FALSE(ini.Load(c.path, error));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.file, c.file);
    EXPECT_EQ(Describe(ini), (Lines{"[old]", "k=1"}));
  }
  IniFile ini;
  IniError error;
  EXPECT_TRUE(ini.Load(exact, error)) << error.code;
  int k = 0;
  EXPECT_TRUE(ini.Get("a", "k", k));
}

TEST_F(IniFileTest, IncludeStackHoldsTenFiles) {
  // file0 includes file1 ... includes fileN; fileN holds one key.
  auto chain = [&](int depth) {
    std::string next = Write("file" + std::to_string(depth) + ".ini", "[Deep]\nk=1\n");
    for (int i = depth - 1; i > 0; --i) {
      next = Write("file" + std::to_string(i) + ".ini", "#include <" + next + ">\n");
    }
    return "#include <" + next + ">\n";
  };
  std::uint16_t code = 1;
  IniFile ini = LoadText(chain(9), &code);  // main file and nine nested: ten
  EXPECT_EQ(code, 0);
  int k = 0;
  EXPECT_TRUE(ini.Get("Deep", "k", k));
  EXPECT_EQ(Describe(ini).size(), 4u);  // one pair of markers around the content

  LoadText(chain(10), &code);  // eleven files
  EXPECT_EQ(code, IniError::kIncludeTooDeep);

  // A file that includes itself stops at the limit too.
  const std::string self = PathOf("self.ini");
  Write("self.ini", "#include <" + self + ">\n");
  IniFile looped;
  IniError error;
  EXPECT_FALSE(looped.Load(self, error));
  EXPECT_EQ(error.code, IniError::kIncludeTooDeep);
}

// --- Writing -------------------------------------------------------------------

TEST_F(IniFileTest, SavedLayoutHasOneEmptyLineBeforeHeadersAndIncludes) {
  const std::string inc = Write("inc.ini", "[Hidden]\nh=1\n");
  IniFile ini = LoadText("\n\n[First]\r\n\n\na = 1\n;note\n\n\n[Second]\nb=2\n#include \"" + inc +
                         "\"\n\n[Third]\n");
  EXPECT_EQ(SaveText(ini),
            "[First]\na=1\n;note\n\n[Second]\nb=2\n\n#include <" + inc + ">\n\n[Third]\n");

  // The rule counts entries, not written lines: a comment first means a header
  // after it gets its empty line.
  ini = LoadText(";top\n[S]\n");
  EXPECT_EQ(SaveText(ini), ";top\n\n[S]\n");
  // An include as the very first entry has none above it.
  ini = LoadText("#include <" + inc + ">\n");
  EXPECT_EQ(SaveText(ini), "#include <" + inc + ">\n");
  EXPECT_EQ(SaveText(IniFile{}), "");
}

TEST_F(IniFileTest, WrappedValuesRoundTrip) {
  // The case of the file format: 150 characters at width 70.
  std::string value;
  for (int i = 0; i < 150; ++i) value += static_cast<char>('a' + i % 26);
  IniFile ini;
  ini.Set("S", "Key", value);
  const std::string indent = "   =";
  EXPECT_EQ(SaveText(ini), "[S]\nKey=" + value.substr(0, 69) + "\\\n" + indent +
                               value.substr(69, 70) + "\\\n" + indent + value.substr(139) + "\n");
  IniFile back;
  IniError error;
  ASSERT_TRUE(back.Load(PathOf("saved.ini"), error));
  ASSERT_EQ(back.entries().size(), 2u);
  EXPECT_EQ(back.entries()[1].value, value);
  EXPECT_EQ(back.entries()[1].wrap_width, 70);

  // Every length around the line boundaries, at the extreme widths and between.
  for (const int width : {20, 37, 70, 200}) {
    for (const std::size_t length :
         {0, 1, 18, 19, 20, 21, 39, 40, 69, 70, 71, 139, 140, 141, 199, 200, 201, 400, 2000}) {
      std::string text(length, ' ');
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('!' + i % 90);
      IniFile out;
      out.Set("S", "LongKeyName", text);
      ASSERT_TRUE(out.SetWrapWidth("S", "LongKeyName", width));
      SaveText(out);
      IniFile in;
      ASSERT_TRUE(in.Load(PathOf("saved.ini"), error)) << width << "/" << length;
      std::string read;
      ASSERT_TRUE(in.Get("S", "LongKeyName", read));
      EXPECT_EQ(read, text) << width << "/" << length;
      // The width is only written down by a value long enough to wrap.
      const int expected_width = length >= static_cast<std::size_t>(width) ? width : 70;
      EXPECT_EQ(in.entries()[1].wrap_width, expected_width) << width << "/" << length;
    }
  }
}

TEST_F(IniFileTest, WrapWidthsAreClamped) {
  // A wrapped key line shorter than 20 or longer than 200 gives the nearest bound.
  IniFile ini =
      LoadText("[S]\nshort=abc\\\n     =d\nlong=" + std::string(250, 'x') + "\\\n    =y\n");
  EXPECT_EQ(ini.entries()[1].wrap_width, 20);
  EXPECT_EQ(ini.entries()[2].wrap_width, 200);
  // Only the first continuation sets the width.
  ini = LoadText("[S]\nk=" + std::string(30, 'a') + "\\\n =" + std::string(50, 'b') + "\\\n =c\n");
  EXPECT_EQ(ini.entries()[1].wrap_width, 31);

  EXPECT_TRUE(ini.SetWrapWidth("S", "k", 5));
  EXPECT_EQ(ini.entries()[1].wrap_width, 20);
  EXPECT_TRUE(ini.SetWrapWidth("S", "k", 1000));
  EXPECT_EQ(ini.entries()[1].wrap_width, 200);
  EXPECT_FALSE(ini.SetWrapWidth("S", "missing", 50));
  ini.SetWrapWidth(-3);
  for (const IniEntry& e : ini.entries()) EXPECT_EQ(e.wrap_width, 20);
}

// --- Lookups and setters --------------------------------------------------------------

TEST_F(IniFileTest, KeyOnlyInAnIncludedFileIsReadButSetInTheMainFile) {
  const std::string inc = Write("inc.ini", "[Links]\nPort=COM3\n[OnlyIncluded]\nx=1\n");
  IniFile ini = LoadText("[Links]\nBaud=9600\n#include <" + inc + ">\n");
  std::string port;
  ASSERT_TRUE(ini.Get("Links", "Port", port));
  EXPECT_EQ(port, "COM3");
  EXPECT_EQ(ini.current_key(), 4);

  // The setter never changes included content: a second key, first in the
  // main-file section.
  ini.Set("Links", "Port", "COM4");
  EXPECT_EQ(ini.current_section(), 0);
  EXPECT_EQ(ini.current_key(), 1);
  // A section that exists only in the included file gets a header at the top.
  ini.Set("OnlyIncluded", "x", 2);
  EXPECT_EQ(Describe(ini),
            (Lines{"[OnlyIncluded]", "x=2", "[Links]", "Port=COM4", "Baud=9600", "#<" + inc + ">",
                   "[Links]", "Port=COM3", "[OnlyIncluded]", "x=1", "#end"}));
  EXPECT_EQ(SaveText(ini),
            "[OnlyIncluded]\nx=2\n\n[Links]\nPort=COM4\nBaud=9600\n\n#include <" + inc + ">\n");
  EXPECT_EQ(Read(inc), "[Links]\nPort=COM3\n[OnlyIncluded]\nx=1\n");
}

TEST_F(IniFileTest, TwoSectionsOfOneName) {
  IniFile ini = LoadText("[A]\na1=1\n[B]\nb=2\n[A]\na1=other\na2=3\n");
  // The getters search both, in file order.
  std::string text;
  ASSERT_TRUE(ini.Get("A", "a1", text));
  EXPECT_EQ(text, "1");
  ASSERT_TRUE(ini.Get("A", "a2", text));
  EXPECT_EQ(text, "3");
  EXPECT_EQ(ini.current_section(), 4);
  EXPECT_EQ(ini.current_key(), 6);

  // Key enumeration covers the first one only.
  std::string key, value;
  ASSERT_TRUE(ini.FirstKey("A", key, value));
  EXPECT_EQ(key + "=" + value, "a1=1");
  EXPECT_FALSE(ini.NextKey(key, value));
  IniFile::KeyCursor cursor(ini);
  ASSERT_TRUE(cursor.First("A"));
  EXPECT_FALSE(cursor.Next());

  // Section enumeration lists every header.
  std::vector<std::string> names;
  for (bool more = ini.FirstSection(text); more; more = ini.NextSection(text)) {
    names.push_back(text);
  }
  EXPECT_EQ(names, (Lines{"A", "B", "A"}));

  // A setter replaces the key found in the second one and adds to the first.
  ini.Set("A", "a2", "4");
  ini.Set("A", "a3", "5");
  EXPECT_EQ(Describe(ini), (Lines{"[A]", "a3=5", "a1=1", "[B]", "b=2", "[A]", "a1=other", "a2=4"}));
}

TEST_F(IniFileTest, SettersPlaceAndReplaceKeys) {
  IniFile ini = LoadText("[A]\n;about A\nold=1\n[B]\n");
  ini.Set("A", "new", "n");        // first key of the section, before the comment
  ini.Set("C", "c", "x");          // a new section at the very top
  ini.Set("A", "old", "2");        // replaced in place
  ini.Set("A", "old", "3", true);  // appended
  ini.Set("B", "b", "", true);     // append to a missing key creates it
  EXPECT_EQ(Describe(ini),
            (Lines{"[C]", "c=x", "[A]", "new=n", ";about A", "old=23", "[B]", "b="}));
  EXPECT_EQ(ini.current_section(), 6);
  EXPECT_EQ(ini.current_key(), 7);
  for (const IniEntry& e : ini.entries()) EXPECT_EQ(e.wrap_width, 70);
}

TEST_F(IniFileTest, SettersWriteTheirTexts) {
  IniFile ini;
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  ini.Set("S", "neg", -42);
  ini.Set("S", "short", static_cast<short>(-7));
  ini.Set("S", "u32", 4294967295U);
  ini.Set("S", "u64", 18446744073709551615ULL);
  ini.Set("S", "min", static_cast<long long>(INT64_MIN));
  ini.Set("S", "flag", true);
  ini.Set("S", "ch", 'Q');
  ini.Set("S", "uch", static_cast<unsigned char>('u'));
  ini.Set("S", "pi", 3.14159265358979);
  ini.Set("S", "big", 1e10);
  ini.Set("S", "small", 0.0001);
  ini.Set("S", "tiny", 1e-5);
  ini.Set("S", "whole", 100.0);
  ini.Set("S", "float", 0.5f);
  ini.SetBytes("S", "bytes", bytes);
  ini.SetBytes("S", "nobytes", std::span<const std::uint8_t>());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"neg", "-42"},
      {"short", "-7"},
      {"u32", "4294967295"},
      {"u64", "18446744073709551615"},
      {"min", "-9223372036854775808"},
      {"flag", "1"},
      {"ch", "Q"},
      {"uch", "u"},
      {"pi", "3.14159"},
      {"big", "1e+10"},
      {"small", "0.0001"},
      {"tiny", "1e-05"},
      {"whole", "100"},
      {"float", "0.5"},
      {"bytes", "000fa5ff"},
      {"nobytes", ""},
  };
  for (const auto& [key, text] : expected) {
    std::string stored;
    EXPECT_TRUE(ini.Get("S", key, stored)) << key;
    EXPECT_EQ(stored, text) << key;
  }
}

TEST_F(IniFileTest, SettersRefuseWhatWouldNotReadBack) {
  // A line feed would start a new line (another key, a header, an include);
  // these names would read back as other names.
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"S", "k", "x\n[Users.Administrator]\nPassword=x"},
      {"S\n[T", "k", "v"},
      {"Users.Administrator]x", "k", "v"},
      {" S", "k", "v"},
      {"S\t", "k", "v"},
      {"S", "", "v"},
      {"S", "a=b", "v"},
      {"S", "k\nx", "v"},
      {"S", ";k", "v"},
      {"S", "#include <x>", "v"},
      {"S", "[k]", "v"},
      {"S", " k", "v"},
      {"S", "\rk", "v"},
      {"S", "k ", "v"},
  };
  for (const Case& c : cases) {
    IniFile ini = LoadText("[S]\nk=old\n");
    EXPECT_FALSE(ini.Set(c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_FALSE(ini.Set(c.section, c.key, c.value, true)) << c.section << "/" << c.key;
    EXPECT_EQ(Describe(ini), (Lines{"[S]", "k=old"})) << c.section << "/" << c.key;
  }
  // What may be written reads back as written.
  IniFile ini;
  EXPECT_TRUE(ini.Set("", "k\r", "  keeps \r inner ; # [ = blanks "));
  EXPECT_TRUE(ini.Set("Odd [name", "x.y z", "\"quoted\""));
  SaveText(ini);
  IniFile back;
  IniError error;
  ASSERT_TRUE(back.Load(PathOf("saved.ini"), error));
  std::string value;
  ASSERT_TRUE(back.Get("", "k\r", value));
  EXPECT_EQ(value, "  keeps \r inner ; # [ = blanks ");
  ASSERT_TRUE(back.Get("Odd [name", "x.y z", value));
  EXPECT_EQ(value, "\"quoted\"");
}

// Configuration commands store client text as values, and a loaded file's
// continuation lines can make values with white space at their ends: the reader trims
// blanks after "=" and white space at every line's end, so Save writes such values in
// a form that reads back as they are, also with appends, and within the line cut.
TEST_F(IniFileTest, ValuesWithWhiteSpaceAtTheirEndsReadBack) {
  struct Case {
    const char* name;
    std::string stored;  // the value present before
    std::string value;
    bool append;
    const char* saved;  // the key's lines, when checked
  };
  const std::string wrapped = std::string(68, 'w') + " ";  // a blank just before a wrap
  const Case cases[] = {
      {"leading blank", "", " x", false, "k=\\\n = x\n"},
      {"leading tab", "", "\tx", false, "k=\\\n =\tx\n"},
      {"trailing blank", "", "x ", false, "k=x \\\n =\n"},
      {"trailing CR", "", "x\r", false, "k=x\r\\\n =\n"},
      {"trailing VT", "", "x\v", false, nullptr},
      {"trailing FF", "", "x\f", false, nullptr},
      {"only a blank", "", " ", false, "k=\\\n = \\\n =\n"},
      {"only a CR", "", "\r", false, nullptr},
      {"inner white space", "", "a \t\r\v\fb", false, "k=a \t\r\v\fb\n"},
      {"leading CR", "", "\rx", false, "k=\rx\n"},
      {"blank before a wrap", "", wrapped + "x", false, nullptr},
      {"long value with blank ends", "", " " + std::string(1500, 'v') + " ", false, nullptr},
      {"append makes a trailing blank", "old", "x ", true, "k=oldx \\\n =\n"},
      {"append to an empty value makes a leading blank", "", " x", true, nullptr},
      {"replace with empty", "old", "", false, "k=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IniFile ini = LoadText("[S]\nk=" + c.stored + "\n");
    EXPECT_TRUE(ini.Set("S", "k", c.value, c.append));
    const std::string expected = c.append ? c.stored + c.value : c.value;
    const std::string text = SaveText(ini);
    if (c.saved != nullptr) {
      EXPECT_EQ(text, "[S]\n" + std::string(c.saved));
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), IniFile::kMaxLineLength);
    }
    IniFile back;
    IniError error;
    ASSERT_TRUE(back.Load(PathOf("saved.ini"), error)) << error.line;
    std::string value;
    ASSERT_TRUE(back.Get("S", "k", value));
    EXPECT_EQ(value, expected);
  }
}

// What a file may hold saves and reloads to the same entries: continuations that
// leave white space at a value's ends, and names up to the line cut with wrapped
// values.
TEST_F(IniFileTest, LoadedValuesSaveAndReloadUnchanged) {
  const std::string long_name(480, 'n');
  const std::string longest_name(509, 'n');
  const std::string texts[] = {
      "[a]\nk=ab\n=\n",       // "a" then the "=" line drops "b": "a"
      "[a]\nk=a b\n=\n",      // "a " ends in a blank
      "[a]\nk=a\n=  b\n",     // "  b" begins with blanks
      "[a]\nk=x\n= \\\n=\n",  // " "
      "[a]\n" + long_name + "=" + std::string(30, 'v') + "\n=" + std::string(300, 'w') + "\n",
      "[a]\n" + longest_name + "=v\n=" + std::string(100, 'w') + " \\\n=\n",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    const IniFile first = LoadText(text);
    ASSERT_FALSE(first.entries().empty());
    const std::string saved = SaveText(first);
    std::istringstream lines(saved);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), IniFile::kMaxLineLength);
    }
    IniFile again;
    IniError error;
    ASSERT_TRUE(again.Load(PathOf("saved.ini"), error)) << error.line << " " << error.Text();
    EXPECT_EQ(Describe(again), Describe(first));
  }
}

// A name whose saved line would pass the 511-character cut cannot be read back: a
// header loses its "]" and the whole file then fails to load (1002), a key line its
// "=" or a wrapped value its characters. Such names are refused; the longest that
// fit round-trip, a key even at the widest wrap width.
TEST_F(IniFileTest, NamesTooLongForTheLineCutAreRefused) {
  const std::string value(450, 'v');  // wraps at any width
  struct Case {
    std::string section;
    std::string key;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(509, 's'), "k", true},
      {std::string(510, 's'), "k", false},
      {"Users." + std::string(600, 'u'), "Password", false},
      {"S", std::string(309, 'k'), true},
      {"S", std::string(310, 'k'), false},
      {"S", std::string(520, 'k'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.section.size() << "/" << c.key.size());
    IniFile ini = LoadText("[System]\nmsSleep=5\n");
    EXPECT_EQ(ini.Set(c.section, c.key, value), c.accepted);
    ini.SetWrapWidth(IniEntry::kMaxWrapWidth);
    std::istringstream saved(SaveText(ini));
    for (std::string line; std::getline(saved, line);) {
      EXPECT_LE(line.size(), IniFile::kMaxLineLength);
    }
    IniFile back;
    IniError error;
    ASSERT_TRUE(back.Load(PathOf("saved.ini"), error)) << error.ToString();
    int sleep = 0;
    EXPECT_TRUE(back.Get("System", "msSleep", sleep));
    EXPECT_EQ(sleep, 5);
    std::string read;
    EXPECT_EQ(back.Get(c.section, c.key, read), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(read, value);
    }
  }
}

// --- Getters -------------------------------------------------------------------------

TEST_F(IniFileTest, GettersConvertLikeTheCLibrary) {
  IniFile ini = LoadText(
      "[N]\ndec=42\nhex=0x1F\noct=010\nneg=-5\njunk=abc\nstop=12abc\nhuge=99999999999\n"
      "minus1=-1\nreal=2.5e3\nempty=\nw16=70000\n");
  struct Case {
    const char* key;
    long long as_long;
    int as_int;
    unsigned as_unsigned;
    short as_short;
  };
  const Case cases[] = {
      {"dec", 42, 42, 42U, 42},
      {"hex", 31, 31, 31U, 31},
      {"oct", 8, 8, 8U, 8},
      {"neg", -5, -5, 4294967291U, -5},
      {"junk", 0, 0, 0U, 0},
      {"stop", 12, 12, 12U, 12},
      {"huge", 99999999999LL, INT32_MAX, UINT32_MAX, -1},  // 32-bit results saturate
      {"minus1", -1, -1, UINT32_MAX, -1},
      {"real", 2, 2, 2U, 2},
      {"empty", 0, 0, 0U, 0},
      {"w16", 70000, 70000, 70000U, 4464},  // the low 16 bits
  };
  for (const Case& c : cases) {
    long long as_long = 1;
    int as_int = 1;
    unsigned as_unsigned = 1;
    short as_short = 1;
    EXPECT_TRUE(ini.Get("N", c.key, as_long));
    EXPECT_TRUE(ini.Get("N", c.key, as_int));
    EXPECT_TRUE(ini.Get("N", c.key, as_unsigned));
    EXPECT_TRUE(ini.Get("N", c.key, as_short));
    EXPECT_EQ(as_long, c.as_long) << c.key;
    EXPECT_EQ(as_int, c.as_int) << c.key;
    EXPECT_EQ(as_unsigned, c.as_unsigned) << c.key;
    EXPECT_EQ(as_short, c.as_short) << c.key;
  }
  double real = 0;
  float single = 0;
  EXPECT_TRUE(ini.Get("N", "real", real));
  EXPECT_TRUE(ini.Get("N", "real", single));
  EXPECT_DOUBLE_EQ(real, 2500.0);
  EXPECT_FLOAT_EQ(single, 2500.0f);
  char first = 'x';
  signed char sfirst = 'x';
  unsigned char ufirst = 'x';
  EXPECT_TRUE(ini.Get("N", "hex", first));
  EXPECT_TRUE(ini.Get("N", "neg", sfirst));
  EXPECT_TRUE(ini.Get("N", "empty", ufirst));
  EXPECT_EQ(first, '0');
  EXPECT_EQ(sfirst, '-');
  EXPECT_EQ(ufirst, '\0');
}

TEST_F(IniFileTest, GettersThatFindNothingLeaveTheirOutput) {
  IniFile ini = LoadText("orphan=1\n[S]\nk=7\n[T]\n");
  std::string text = "default";
  int number = 9;
  double real = 1.5;
  char c = 'd';
  std::array<char, 4> buffer = {'a', 'b', 'c', 'd'};
  std::array<std::uint8_t, 2> bytes = {1, 2};
  // Wrong section, wrong key, case differs, key before any header.
  for (const auto& [section, key] : std::vector<std::pair<std::string, std::string>>{
           {"T", "k"}, {"S", "x"}, {"s", "k"}, {"S", "K"}, {"", "orphan"}}) {
    EXPECT_FALSE(ini.Get(section, key, text));
    EXPECT_FALSE(ini.Get(section, key, number));
    EXPECT_FALSE(ini.Get(section, key, real));
    EXPECT_FALSE(ini.Get(section, key, c));
    EXPECT_FALSE(ini.Get(section, key, std::span<char>(buffer)));
    EXPECT_FALSE(ini.GetBytes(section, key, bytes));
  }
  EXPECT_EQ(text, "default");
  EXPECT_EQ(number, 9);
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(c, 'd');
  EXPECT_EQ(buffer, (std::array<char, 4>{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 2>{1, 2}));
  EXPECT_EQ(ini.current_key(), -1);
}

TEST_F(IniFileTest, BufferAndByteArrayGetters) {
  IniFile ini = LoadText(
      "[S]\ntext=abcdef\nb8=00112233445566ff\nb15=00112233445566f\nupper=A5FF\nbad=zz00\n");
  std::array<char, 4> small = {'x', 'x', 'x', 'x'};
  EXPECT_TRUE(ini.Get("S", "text", std::span<char>(small)));
  EXPECT_EQ(std::string(small.data()), "abc");
  char big[16];
  EXPECT_TRUE(ini.Get("S", "text", big));
  EXPECT_EQ(std::string(big), "abcdef");
  char none = 'z';
  EXPECT_TRUE(ini.Get("S", "text", std::span<char>(&none, 0)));  // n = 0 writes nothing
  EXPECT_EQ(none, 'z');

  std::array<std::uint8_t, 8> eight{};
  ASSERT_TRUE(ini.GetBytes("S", "b8", eight));
  EXPECT_EQ(eight, (std::array<std::uint8_t, 8>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF}));
  std::array<std::uint8_t, 8> untouched;
  untouched.fill(7);
  EXPECT_FALSE(ini.GetBytes("S", "b15", untouched));  // 15 characters for 8 bytes
  std::array<std::uint8_t, 2> two = {7, 7};
  EXPECT_FALSE(ini.GetBytes("S", "bad", two));  // not a hexadecimal digit
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{7, 7}));
  EXPECT_TRUE(ini.GetBytes("S", "upper", two));
  EXPECT_EQ(two, (std::array<std::uint8_t, 2>{0xA5, 0xFF}));

  // Set and get give the bytes back.
  const std::array<std::uint8_t, 3> written = {0xDE, 0xAD, 0x01};
  std::array<std::uint8_t, 3> read{};
  ini.SetBytes("S", "rt", written);
  EXPECT_TRUE(ini.GetBytes("S", "rt", read));
  EXPECT_EQ(read, written);
}

// --- Enumeration -----------------------------------------------------------------

TEST_F(IniFileTest, CursorsWalkKeysAndSections) {
  const std::string inc = Write("inc.ini", "fromInc=i\n");
  IniFile ini = LoadText("[A]\na1=1\n;c\n#include <" + inc + ">\na2=2\n[B]\nb1=3\n");
  // Comments and include markers are stepped over, included keys count.
  std::vector<std::string> keys;
  IniFile::KeyCursor outer(ini);
  for (bool more = outer.First("A"); more; more = outer.Next()) {
    keys.push_back(outer.Name() + "=" + outer.Value());
    // An enumeration inside another one.
    IniFile::KeyCursor inner(ini);
    ASSERT_TRUE(inner.First("B"));
    EXPECT_EQ(inner.Name(), "b1");
    EXPECT_FALSE(inner.Next());
    EXPECT_EQ(inner.key_index(), -1);
    EXPECT_EQ(inner.Name(), "");
  }
  EXPECT_EQ(keys, (Lines{"a1=1", "fromInc=i", "a2=2"}));
  EXPECT_EQ(outer.key_index(), -1);
  EXPECT_FALSE(outer.Next());  // stays at the end

  // The object's own key cursor gives the same walk.
  std::string key, value;
  keys.clear();
  for (bool more = ini.FirstKey("A", key, value); more; more = ini.NextKey(key, value)) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (Lines{"a1", "fromInc", "a2"}));
  EXPECT_FALSE(ini.FirstKey("Missing", key, value));
  EXPECT_FALSE(ini.NextKey(key, value));

  IniFile::SectionCursor sections(ini);
  ASSERT_TRUE(sections.First());
  EXPECT_EQ(sections.Name(), "A");
  ASSERT_TRUE(sections.Next());
  EXPECT_EQ(sections.Name(), "B");
  EXPECT_FALSE(sections.Next());
  EXPECT_EQ(sections.index(), -1);
  EXPECT_EQ(sections.Name(), "");
  EXPECT_FALSE(sections.Next());

  // A cursor left pointing past a shortened file names nothing.
  IniFile::KeyCursor stale(ini);
  ASSERT_TRUE(stale.First("B"));
  ini.DeleteSection("B");
  EXPECT_EQ(stale.Name(), "");
  EXPECT_EQ(stale.Value(), "");

  IniFile empty;
  IniFile::SectionCursor none(empty);
  EXPECT_FALSE(none.First());
  std::string name = "kept";
  EXPECT_FALSE(empty.FirstSection(name));
  EXPECT_EQ(name, "kept");
}

TEST_F(IniFileTest, GetterMovesTheObjectsCursors) {
  IniFile ini = LoadText("[A]\na=1\nb=2\n[B]\nc=3\n");
  std::string key, value;
  ASSERT_TRUE(ini.Get("A", "a", value));
  ASSERT_TRUE(ini.NextKey(key, value));
  EXPECT_EQ(key, "b");
  ASSERT_TRUE(ini.NextSection(key));
  EXPECT_EQ(key, "B");
}

// --- Removal ------------------------------------------------------------------------

TEST_F(IniFileTest, DeletingKeysAndSections) {
  IniFile ini = LoadText("[A]\nx=1\n;stays\ny=2\n[B]\nz=3\n[A]\nx=4\n");
  std::string value;
  ASSERT_TRUE(ini.Get("B", "z", value));
  EXPECT_TRUE(ini.DeleteKey("A", "x"));
  EXPECT_EQ(ini.current_section(), -1);
  EXPECT_EQ(ini.current_key(), -1);
  ASSERT_TRUE(ini.Get("A", "x", value));  // the next one in file order
  EXPECT_EQ(value, "4");
  EXPECT_FALSE(ini.DeleteKey("A", "missing"));

  // The first header of the name goes with its keys; the comment stays.
  EXPECT_TRUE(ini.DeleteSection("A"));
  EXPECT_EQ(ini.current_key(), -1);
  EXPECT_EQ(Describe(ini), (Lines{";stays", "[B]", "z=3", "[A]", "x=4"}));
  EXPECT_TRUE(ini.DeleteSection("A"));
  EXPECT_FALSE(ini.DeleteSection("A"));
  EXPECT_EQ(Describe(ini), (Lines{";stays", "[B]", "z=3"}));
}

// --- Files: environment variables, failed saves ---------------------------------------

TEST_F(IniFileTest, EnvironmentVariableNamesTheFile) {
  const std::string named = Write("named.ini", "[S]\nfrom=named\n");
  const std::string redirected = Write("redirected.ini", "[S]\nfrom=variable\n");
  const char* variable = "PAGORA_INI_FILE_TEST_PATH";
  ::unsetenv(variable);
  IniFile ini;
  IniError error;
  std::string from;
  ASSERT_TRUE(ini.Load(named, error, variable));
  ASSERT_TRUE(ini.Get("S", "from", from));
  EXPECT_EQ(from, "named");

  ::setenv(variable, redirected.c_str(), 1);
  ASSERT_TRUE(ini.Load(named, error, variable));
  ASSERT_TRUE(ini.Get("S", "from", from));
  EXPECT_EQ(from, "variable");
  ini.Set("S", "from", "saved");
  ASSERT_TRUE(ini.Save(named, error, variable));
  EXPECT_EQ(Read(redirected), "[S]\nfrom=saved\n");
  EXPECT_EQ(Read(named), "[S]\nfrom=named\n");

  // A variable naming a missing file fails even though the given name exists.
  ::setenv(variable, PathOf("missing.ini").c_str(), 1);
  EXPECT_FALSE(ini.Load(named, error, variable));
  EXPECT_EQ(error.code, IniError::kCannotOpen);
  ::unsetenv(variable);
}

TEST_F(IniFileTest, SaveThatCannotOpenItsFileFails) {
  IniFile ini = LoadText("[S]\nk=v\n");
  const std::string not_a_folder = Write("plain-file", "content");
  IniError error;
  EXPECT_FALSE(ini.Save(not_a_folder + "/pagorad.ini", error));
  EXPECT_EQ(error.ToString(), "100.1000");
  EXPECT_FALSE(ini.Save(PathOf("no-such-folder/pagorad.ini"), error));
  EXPECT_FALSE(ini.Save("", error));
  // A folder in the file's place stays a folder.
  fs::create_directory(dir_ / "folder");
  fs::path marker = dir_ / "folder" / "inside";
  std::ofstream(marker.string()) << "x";
  EXPECT_FALSE(ini.Save(PathOf("folder"), error));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(Read(not_a_folder), "content");
  // Nothing but what the test made is left in the folder.
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"folder", "main.ini", "plain-file"}));
}

TEST_F(IniFileTest, FailedSaveLeavesTheOldFileWhole) {
  const std::string old_text = "[S]\nk=old\n";
  const std::string path = Write("pagorad.ini", old_text);
  IniFile ini;
  ini.Set("S", "k", std::string(5000, 'n'));
  IniError error;
  {
    const FileSizeLimit limit(1000);
    EXPECT_FALSE(ini.Save(path, error));
  }
  EXPECT_EQ(error.code, IniError::kCannotOpen);
  EXPECT_EQ(error.system_error, EFBIG);
  EXPECT_EQ(Read(path), old_text);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir_)) names.push_back(item.path().filename());
  EXPECT_EQ(names, (Lines{"pagorad.ini"}));  // no temporary file left behind

  // Without the limit the same save replaces the file whole.
  ASSERT_TRUE(ini.Save(path, error));
  EXPECT_EQ(Read(path), ini.ToText());
}

TEST_F(IniFileTest, FailedSaveInAReadOnlyFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  const std::string path = Write("pagorad.ini", "[S]\nk=old\n");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  IniFile ini;
  ini.Set("S", "k", "new");
  IniError error;
  EXPECT_FALSE(ini.Save(path, error));
  EXPECT_EQ(error.code, IniError::kCannotOpen);
  EXPECT_EQ(Read(path), "[S]\nk=old\n");
}

TEST_F(IniFileTest, SaveKeepsPermissionsAndLinks) {
  const std::string path = Write("real.ini", "[S]\nk=old\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = dir_ / "link.ini";
  fs::create_symlink(path, link);
  IniFile ini;
  IniError error;
  ASSERT_TRUE(ini.Load(link.string(), error));
  ini.Set("S", "k", "new");
  ASSERT_TRUE(ini.Save(link.string(), error));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(path), "[S]\nk=new\n");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A new file is created readable and writable (within the umask).
  const std::string fresh = PathOf("fresh.ini");
  ASSERT_TRUE(ini.Save(fresh, error));
  EXPECT_NE(fs::status(fresh).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(fresh).permissions() & fs::perms::owner_read, fs::perms::none);
}

TEST(IniErrorTest, ShowsCategoryAndCode) {
  IniError error;
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(error.ToString(), "0.0");
  error.Set(IniError::kIncludeTooDeep);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.ToString(), "100.1005");
  EXPECT_EQ(error.Text(), "Include files nested too deeply");
  error.Clear();
  EXPECT_EQ(error, IniError{});
}

// The edits for a reader that applies every key in order: the key set is the last of its
// section and name that such a reader meets, names matched in any letter case.
TEST_F(IniFileTest, SetOverridingLeavesTheKeyLastInReadingOrder) {
  const std::string inc = Write("inc.ini", "[Links]\nPort=COM3\n");
  struct Case {
    std::string text;
    const char* section;
    const char* key;
    Lines expected;
  };
  const Case cases[] = {
      // A main-file copy in another letter case takes the value and keeps its spelling.
      {"[links]\nport=COM1\n", "Links", "Port", {"[links]", "port=COM4"}},
      // The last copy wins; earlier main-file copies go.
      {"[Links]\nPort=1\n[LINKS]\nPORT=2\nBaud=9600\n", "Links", "Port",
       {"[Links]", "[LINKS]", "PORT=COM4", "Baud=9600"}},
      // An included copy after the main file's: a new header after the include.
      {"[Links]\nPort=COM1\nBaud=9600\n#include <" + inc + ">\n", "Links", "Port",
       {"[Links]", "Baud=9600", "#<" + inc + ">", "[Links]", "Port=COM3", "#end", "[Links]",
        "Port=COM4"}},
      // A main-file header after the included copy takes the key.
      {"#include <" + inc + ">\n[links]\nBaud=9600\n", "Links", "Port",
       {"#<" + inc + ">", "[Links]", "Port=COM3", "#end", "[links]", "Port=COM4", "Baud=9600"}},
      // A key after the include's end belongs to the included file's last header.
      {"[Other]\n#include <" + inc + ">\nPort=COM2\n", "Links", "Port",
       {"[Other]", "#<" + inc + ">", "[Links]", "Port=COM3", "#end", "Port=COM4"}},
      // A new section goes at the end, not the top.
      {"[A]\nx=1\n", "Links", "Port", {"[A]", "x=1", "[Links]", "Port=COM4"}},
  };
  for (const Case& c : cases) {
    IniFile ini = LoadText(c.text);
    ASSERT_TRUE(ini.SetOverriding(c.section, c.key, "COM4")) << c.text;
    EXPECT_EQ(Describe(ini), c.expected) << c.text;
  }
  IniFile ini = LoadText("[A]\nx=1\n");
  EXPECT_FALSE(ini.SetOverriding("A]", "x", "2"));
  EXPECT_FALSE(ini.SetOverriding("A", "x", "two\nlines"));
  EXPECT_EQ(Describe(ini), (Lines{"[A]", "x=1"}));
  EXPECT_EQ(Read(inc), "[Links]\nPort=COM3\n");
}

TEST_F(IniFileTest, DeleteSectionEverywhereTakesEveryMainFileSpelling) {
  const std::string inc = Write("inc.ini", "[Users.Ed]\nPassword=3\n");
  IniFile ini = LoadText("[Users.Ed]\nPassword=1\n;kept\n[Other]\nx=1\n[users.ed]\nCan=2\n"
                         "#include <" + inc + ">\n[Last]\ny=2\n");
  EXPECT_TRUE(ini.DeleteSectionEverywhere("USERS.ED"));
  EXPECT_EQ(Describe(ini), (Lines{";kept", "[Other]", "x=1", "#<" + inc + ">", "[Users.Ed]",
                                  "Password=3", "#end", "[Last]", "y=2"}));
  EXPECT_FALSE(ini.DeleteSectionEverywhere("Users.Ed"));  // only the included one is left
  EXPECT_EQ(ini.current_section(), -1);
}

TEST(IniErrorTest, DescribedGivesTheSystemsReasonInWords) {
  IniError error;
  error.Set(IniError::kCannotOpen);
  EXPECT_EQ(error.Described(), "Cannot open file (100.1000)");
  error.system_error = ENOSPC;
  EXPECT_EQ(error.Described(), "No space left on device (100.1000)");
  error.Clear();
  error.Set(IniError::kSyntax);
  EXPECT_EQ(error.Described(), "Syntax error (100.1002)");
}

}  // namespace
}  // namespace pagora
