#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace pagora {
namespace {

// Puts another file on standard input for the test and brings the old one back.
class StandardInput {
 public:
  explicit StandardInput(int fd) : saved_(dup(STDIN_FILENO)) { dup2(fd, STDIN_FILENO); }
  ~StandardInput() {
    ConsoleEndRawMode();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
  int saved_;
};

// A pseudo-terminal: the test types into the master, the console reads the slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool valid() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }

  // Types the bytes and waits until the terminal has passed them on.
  bool Type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return false;
    }
    pollfd input{slave_, POLLIN, 0};
    return poll(&input, 1, 10000) == 1;
  }

  tcflag_t LocalFlags() const {
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings.c_lflag;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(ConsoleTest, WithoutATerminalThereAreNoKeys) {
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  {
    StandardInput input(null);
    EXPECT_FALSE(ConsoleIsTerminal());
    EXPECT_FALSE(ConsoleBeginRawMode());
    EXPECT_FALSE(ConsoleKeyPressed());
    EXPECT_EQ(ConsoleReadKey(), kKeyNone);
    ConsoleRestoreTerminal();  // harmless when raw mode is off
  }
  close(null);
}

TEST(ConsoleTest, RawModeReadsSingleKeysWithoutEchoAndRestoresTheTerminal) {
  PseudoTerminal terminal;
  if (!terminal.valid()) GTEST_SKIP() << "no pseudo-terminal available";
  const tcflag_t before = terminal.LocalFlags();
  ASSERT_NE(before & ICANON, 0u);
  StandardInput input(terminal.slave());
  EXPECT_TRUE(ConsoleIsTerminal());
  EXPECT_FALSE(ConsoleKeyPressed());
  ASSERT_TRUE(ConsoleBeginRawMode());
  const tcflag_t raw = terminal.LocalFlags();
  EXPECT_EQ(raw & (ICANON | ECHO), 0u);
  EXPECT_NE(raw & ISIG, 0u);  // Ctrl-C still raises SIGINT

  // A single key arrives without a line end.
  ASSERT_TRUE(terminal.Type("d"));
  EXPECT_TRUE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), 'd');
  EXPECT_FALSE(ConsoleKeyPressed());
  EXPECT_EQ(ConsoleReadKey(), kKeyNone);

  ConsoleEndRawMode();
  EXPECT_EQ(terminal.LocalFlags(), before);
}

TEST(ConsoleTest, CursorKeysDoNotCountAsEscape) {
  const struct {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b", {kKeyEscape}},
      {"\x1b\x1b", {kKeyEscape, kKeyEscape}},
      {"\x1b[A", {kKeyExtended}},                        // cursor up
      {"\x1b[15~", {kKeyExtended}},                      // F5
      {"\x1bOP", {kKeyExtended}},                        // F1
      {"\x1b[D\x1bS", {kKeyExtended, kKeyEscape, 'S'}},  // Alt-S is Escape and S
      {"sD", {'s', 'D'}},
  };
  PseudoTerminal terminal;
  if (!terminal.valid()) GTEST_SKIP() << "no pseudo-terminal available";
  StandardInput input(terminal.slave());
  ASSERT_TRUE(ConsoleBeginRawMode());
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.typed)));
    ASSERT_TRUE(terminal.Type(c.typed));
    std::vector<int> keys;
    while (ConsoleKeyPressed()) keys.push_back(ConsoleReadKey());
    EXPECT_EQ(keys, c.keys);
  }
}

// In a child: raw mode on the terminal, then a signal that ends the program.
void EndBySignalInRawMode(int slave) {
  dup2(slave, STDIN_FILENO);
  if (!ConsoleBeginRawMode()) std::exit(2);
  std::raise(SIGTERM);
  std::exit(3);
}

TEST(ConsoleDeathTest, ASignalThatEndsTheProgramRestoresTheTerminal) {
  PseudoTerminal terminal;
  if (!terminal.valid()) GTEST_SKIP() << "no pseudo-terminal available";
  const tcflag_t before = terminal.LocalFlags();
  EXPECT_EXIT(EndBySignalInRawMode(terminal.slave()), testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(terminal.LocalFlags(), before);
}

TEST(ConsoleTest, WritesGoToStandardOutputAndError) {
  testing::internal::CaptureStdout();
  ConsoleWrite("Repository Update...");
  ConsoleWrite("done!\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Repository Update...done!\n");
  testing::internal::CaptureStderr();
  ConsoleWriteError("Invalid switch \n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid switch \n");
}

}  // namespace
}  // namespace pagora
