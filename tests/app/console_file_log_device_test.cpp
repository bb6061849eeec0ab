// ConsoleFileLogDevice: the line format, the log file and its cut.
#include "app/console_file_log_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/log_message.h"
#include "platform/clock.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Bytes that tell their position: a cut at the wrong place shows. Lines of
// `line_length` bytes, the last a line feed (0: no line feeds).
std::string Pattern(std::size_t size, std::size_t line_length = 10) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    s[i] = line_length != 0 && i % line_length == line_length - 1
               ? '\n'
               : static_cast<char>('a' + (i * 7 + i / 26) % 26);
  }
  return s;
}

class ConsoleFileLogDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 5 March 2001, 13:07:09 UTC; local time one hour ahead.
    clock_.SetUtc(CivilTime{2001, 3, 5, 13, 7, 9, 0, 1});
    clock_.SetUtcOffsetMinutes(60);
    root_ = fs::temp_directory_path() /
            ("pagora_cfld_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "program");
    fs::create_directories(root_ / "logs");
    log_ = root_ / "logs" / "log.txt";
    LogDevice::SetMessageFile(std::string(PAGORA_BINARY_DIR) + "/app/LOGMSG.DAT");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A registered file-only output for the duration of `body`.
  template <typename Body>
  void WithFileDevice(std::uint32_t limit, std::uint32_t keep, const fs::path& program_dir,
                      Body body) {
    ConsoleFileLogDevice device(false, true, log_.string(), program_dir.string(), limit, keep);
    LogDevice::Register(&device);
    body();
  }

  ManualClock clock_;
  ScopedClock scoped_{clock_};
  fs::path root_;
  fs::path log_;
};

TEST_F(ConsoleFileLogDeviceTest, LineHoldsDateTypeCategoryAndText) {
  struct Case {
    std::uint32_t id;
    EventType type;
    std::uint16_t category;
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {1,
       EventType::kError,
       503,
       {"P1", "1A0"},
       "05/03-2001 14:07:09 Error   (Page updates): P1 (1A0): Illegal page number"},
      {2001, EventType::kSuccess, 0, {}, "05/03-2001 14:07:09 Success (General): On air"},
      {3003,
       EventType::kInformation,
       0,
       {"LINK1", "OK"},
       "05/03-2001 14:07:09 Info    (General): LINK1: Reply   'OK'"},
      {11,
       EventType::kWarning,
       503,
       {"100"},
       "05/03-2001 14:07:09 Warning (Page updates): Unauthorised changing of page timing for "
       "page 100 attempt by . Changes are skipped"},
      // Placeholders stay when there are no arguments.
      {24,
       EventType::kError,
       502,
       {},
       "05/03-2001 14:07:09 Error   (Communication): %1: Listen error: %2"},
      // Type 4: success from a plain id.
      {2007,
       EventType::kFromId,
       0,
       {"Pagorad v2.11 r1.3"},
       "05/03-2001 14:07:09 Success (General): Pagorad v2.11 r1.3 started successfully"},
      // Category 0 takes bits 16 to 27 of the id; without a text: the low 16 bits.
      {0x01F807D1u,
       EventType::kError,
       0,
       {"x"},
       "05/03-2001 14:07:09 Error   (Inserter card): 2001"},
      {0x8000FFFFu, EventType::kFromId, 0, {}, "05/03-2001 14:07:09 Warning (General): 65535"},
      {0xC0123456u, EventType::kFromId, 0, {}, "05/03-2001 14:07:09 Error  : 13398"},
  };
  ConsoleFileLogDevice device(false, false);
  LogDevice::Register(&device);  // loads the message file for FormatLine
  for (const Case& c : cases) {
    LogMessage m(c.id, c.type, c.category);
    for (const auto& a : c.args) m.AddArgument(a);
    EXPECT_EQ(ConsoleFileLogDevice::FormatLine(m), c.want) << c.id;
  }
}

TEST_F(ConsoleFileLogDeviceTest, TypeNamesAreSevenCharacters) {
  EXPECT_EQ(ConsoleFileLogDevice::TypeName(EventType::kSuccess, 0), "Success");
  EXPECT_EQ(ConsoleFileLogDevice::TypeName(EventType::kInformation, 0), "Info   ");
  EXPECT_EQ(ConsoleFileLogDevice::TypeName(EventType::kWarning, 0), "Warning");
  EXPECT_EQ(ConsoleFileLogDevice::TypeName(EventType::kError, 0), "Error  ");
  EXPECT_EQ(ConsoleFileLogDevice::TypeName(EventType::kFromId, 0x40000000u), "Info   ");
}

TEST_F(ConsoleFileLogDeviceTest, WithoutMessageFileTheLineShowsTheNumber) {
  LogDevice::SetMessageFile((root_ / "missing" / "LOGMSG.DAT").string());
  clock_.SetUtc(CivilTime{1999, 12, 31, 23, 59, 59});
  clock_.SetUtcOffsetMinutes(0);
  WithFileDevice(1000, 500, root_ / "program", [] {
    LogMessage m(msg::kOnAir, EventType::kSuccess);
    m.AddArgument("not shown");
  });
  EXPECT_EQ(ReadFile(log_), "31/12-1999 23:59:59 Success: 2001\n");
}

TEST_F(ConsoleFileLogDeviceTest, ConsoleGetsTheLineOnStandardError) {
  ConsoleFileLogDevice device(true, false, log_.string());
  LogDevice::Register(&device);
  ::testing::internal::CaptureStderr();
  { LogMessage m(msg::kShutdownComplete, EventType::kSuccess); }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "05/03-2001 14:07:09 Success (General): Shutdown complete\n");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(ConsoleFileLogDeviceTest, FileGetsOneLinePerMessage) {
  WithFileDevice(1000000, 500000, root_ / "program", [this] {
    { LogMessage m(msg::kOnAir, EventType::kSuccess); }
    clock_.Advance(61000);
    { LogMessage m(msg::kManualShutdown, EventType::kSuccess); }
  });
  EXPECT_EQ(ReadFile(log_),
            "05/03-2001 14:07:09 Success (General): On air\n"
            "05/03-2001 14:08:10 Success (General): Manual shutdown\n");
}

// A file larger than the limit is cut to at most its last keep-size bytes, at a line
// start, before the line is appended; one of exactly the limit is not cut.
TEST_F(ConsoleFileLogDeviceTest, CutKeepsTheLastWholeLinesBeforeAppending) {
  const std::string line = "05/03-2001 14:07:09 Success (General): On air\n";
  struct Case {
    std::uint32_t limit;
    std::uint32_t keep;
    std::size_t size;
    std::size_t line_length;
    std::size_t kept;  // bytes of the old content that remain
  };
  const Case cases[] = {
      // The service's own limits: the first of the last 250000 bytes is no line start.
      {500000, 250000, 500001, 10, 249991},
      {500000, 250000, 500000, 10, 500000},
      {100, 40, 101, 10, 31},
      {100, 40, 110, 10, 40},  // the last 40 bytes start a line: all of them
      {100, 40, 100, 10, 100},
      {100, 200, 150, 10, 150},   // keep larger than the file: all of it
      {200, 100, 300, 0, 0},      // no line start in the last 100 bytes: none of them
      {200, 100, 300, 150, 0},    // their one line feed is their last byte
      {200, 100, 300, 200, 100},  // the byte before them ends a line
      {200, 100, 301, 202, 99},   // their first byte ends a line
      {0, 0, 1, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.size) + "/" +
                 std::to_string(c.line_length));
    const std::string old = Pattern(c.size, c.line_length);
    WriteFile(log_, old);
    WithFileDevice(c.limit, c.keep, root_ / "program",
                   [] { LogMessage m(msg::kOnAir, EventType::kSuccess); });
    const std::string now = ReadFile(log_);
    EXPECT_EQ(now.size(), c.kept + line.size());
    EXPECT_TRUE(now == old.substr(c.size - c.kept) + line);
    EXPECT_TRUE(fs::is_empty(root_ / "program")) << "the temporary file is gone";
  }
}

// A new log file is for its owner and group only, whatever the process's umask.
TEST_F(ConsoleFileLogDeviceTest, ANewLogFileIsReadableByOwnerAndGroupOnly) {
  const ::mode_t old_umask = ::umask(0);
  WithFileDevice(500000, 250000, root_ / "program",
                 [] { LogMessage m(msg::kOnAir, EventType::kSuccess); });
  ::umask(old_umask);
  EXPECT_EQ(fs::status(log_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ConsoleFileLogDeviceTest, CutThroughAProgramDirectoryWithTrailingSlash) {
  const std::string old = Pattern(300);
  WriteFile(log_, old);
  WithFileDevice(200, 100, (root_ / "program").string() + "/",
                 [] { LogMessage m(msg::kOffAir, EventType::kSuccess); });
  EXPECT_EQ(ReadFile(log_), old.substr(200) + "05/03-2001 14:07:09 Success (General): Off air\n");
}

// The program directory on another file system than the log file: the rename cannot
// replace the log file, so the kept bytes are written back over it in place.
TEST_F(ConsoleFileLogDeviceTest, CutAcrossFileSystems) {
  std::error_code ec;
  const fs::path program = fs::path("/dev/shm") / ("pagora_cfld_" + std::to_string(::getpid()));
  fs::create_directories(program, ec);
  struct stat a {
  }, b{};
  if (ec || ::stat(program.c_str(), &a) != 0 || ::stat(root_.c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    fs::remove_all(program, ec);
    GTEST_SKIP() << "no second file system for the program directory";
  }
  const std::string old = Pattern(300);
  WriteFile(log_, old);
  WithFileDevice(200, 100, program, [] { LogMessage m(msg::kOffAir, EventType::kSuccess); });
  const bool temporary_left = !fs::is_empty(program);
  fs::remove_all(program, ec);
  EXPECT_EQ(ReadFile(log_), old.substr(200) + "05/03-2001 14:07:09 Success (General): Off air\n");
  EXPECT_FALSE(temporary_left);
}

// The cut leaves the log file as the operator set it up: its permissions (not those of
// the temporary file), and a log file name that is a link to the real log stays that
// link, the real log being cut.
TEST_F(ConsoleFileLogDeviceTest, CutKeepsTheLogFilesModeAndLink) {
  const std::string old = Pattern(300);
  const std::string line = "05/03-2001 14:07:09 Success (General): Off air\n";
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  WriteFile(log_, old);
  fs::permissions(log_, owner_only);
  WithFileDevice(200, 100, root_ / "program",
                 [] { LogMessage m(msg::kOffAir, EventType::kSuccess); });
  EXPECT_EQ(ReadFile(log_), old.substr(200) + line);
  EXPECT_EQ(fs::status(log_).permissions(), owner_only);

  const fs::path real = root_ / "logs" / "real.log";
  fs::remove(log_);
  WriteFile(real, old);
  fs::create_symlink(real, log_);
  WithFileDevice(200, 100, root_ / "program",
                 [] { LogMessage m(msg::kOffAir, EventType::kSuccess); });
  EXPECT_TRUE(fs::is_symlink(log_));
  EXPECT_EQ(ReadFile(real), old.substr(200) + line);
  EXPECT_TRUE(fs::is_empty(root_ / "program")) << "the temporary file is gone";
}

// When no temporary file can be made the log file is kept whole and the line appended.
TEST_F(ConsoleFileLogDeviceTest, WithoutTemporaryFileTheLogIsKept) {
  const std::string old = Pattern(300);
  WriteFile(log_, old);
  WithFileDevice(200, 100, root_ / "no-such-program-dir",
                 [] { LogMessage m(msg::kOffAir, EventType::kSuccess); });
  EXPECT_EQ(ReadFile(log_), old + "05/03-2001 14:07:09 Success (General): Off air\n");
}

TEST_F(ConsoleFileLogDeviceTest, LogFileThatCannotBeOpenedIsSkipped) {
  fs::create_directories(log_);  // a directory where the file should be
  ConsoleFileLogDevice device(false, true, log_.string(), (root_ / "program").string());
  LogDevice::Register(&device);
  { LogMessage m(msg::kOnAir, EventType::kSuccess); }
  EXPECT_TRUE(fs::is_directory(log_));
  EXPECT_TRUE(fs::is_empty(root_ / "program"));
}

TEST_F(ConsoleFileLogDeviceTest, TemporaryFileNames) {
  using D = ConsoleFileLogDevice;
  EXPECT_EQ(D::TemporaryFileName("/opt/pagora", 0, 0), "/opt/pagora/0000000~.000");
  EXPECT_EQ(D::TemporaryFileName("/opt/pagora/", 35, 35), "/opt/pagora/000000z~.00z");
  EXPECT_EQ(D::TemporaryFileName("C:\\pagora\\", 36, 36), "C:\\pagora\\0000010~.010");
  // The lowest digits: 36^3 + 1 gives "001"; a 2001 time (986476029 s) needs 6 digits.
  EXPECT_EQ(D::TemporaryFileName("d", 986476029, 46657), "d/0gbblrx~.001");
  EXPECT_EQ(D::TemporaryFileName("d", 78364164096 + 1, 0), "d/0000001~.000");
  EXPECT_EQ(D::TemporaryFileName("", 1, 2), "0000001~.002");
}

}  // namespace
}  // namespace pagora
