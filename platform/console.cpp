#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pagora {
namespace {

// Terminal settings saved by ConsoleBeginRawMode(). g_raw_on is set after g_saved is
// complete, so a signal handler that sees it set finds the settings whole.
termios g_saved{};
std::atomic<bool> g_raw_on{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in signal handlers");
bool g_atexit_registered = false;

// Signals whose default action ends the program. Where nobody handles one, raw mode
// installs a handler that restores the terminal and lets the signal end the program
// as before. Signals the program handles itself (SIGTERM and SIGINT of the service
// application) end it through the orderly path, which restores the terminal too.
constexpr std::array<int, 12> kEndingSignals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV,
                                                SIGBUS, SIGFPE, SIGILL,  SIGUSR1, SIGUSR2, SIGALRM};
std::array<bool, kEndingSignals.size()> g_installed{};

void RestoreAndEnd(int signal_number) {
  const int saved_errno = errno;
  ConsoleRestoreTerminal();
  // SA_RESETHAND put the default action back: the signal now ends the program.
  raise(signal_number);
  errno = saved_errno;
}

void InstallSignalRestore() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    struct sigaction current {};
    g_installed[i] = false;
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = &RestoreAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    g_installed[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
  }
}

void RemoveSignalRestore() {
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    if (!g_installed[i]) continue;
    g_installed[i] = false;
    struct sigaction current {};
    // Only our own handler is taken away; one installed since then stays.
    if (sigaction(kEndingSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != &RestoreAndEnd) continue;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(kEndingSignals[i], &standard, nullptr);
  }
}

void RestoreAtExit() {
  ConsoleRestoreTerminal();
}

// Reading the terminal is possible when standard input is one and this process is not
// in the background of it (a background read or mode change would stop the process).
// A terminal that is not the controlling one has no foreground group to check.
bool TerminalUsable() {
  if (isatty(STDIN_FILENO) != 1) return false;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground == -1 || foreground == getpgrp();
}

// Bytes read from the terminal and not yet handed out as keys. Main thread only.
class KeyBuffer {
 public:
  bool empty() const { return begin_ == end_; }
  std::size_t size() const { return end_ - begin_; }
  unsigned char front() const { return bytes_[begin_]; }
  unsigned char at(std::size_t offset) const { return bytes_[begin_ + offset]; }
  void pop(std::size_t count) { begin_ += count < size() ? count : size(); }

  // Appends what the terminal has without waiting.
  void ReadAvailable() {
    if (begin_ == end_) begin_ = end_ = 0;
    if (begin_ > 0 && end_ == bytes_.size()) {
      std::memmove(bytes_.data(), bytes_.data() + begin_, size());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == bytes_.size()) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) != 1 || (input.revents & POLLIN) == 0) return;
    const ssize_t count = read(STDIN_FILENO, bytes_.data() + end_, bytes_.size() - end_);
    if (count > 0) end_ += static_cast<std::size_t>(count);
  }

 private:
  std::array<unsigned char, 64> bytes_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

KeyBuffer g_keys;

// Length of the escape sequence of a cursor or function key at the front of the
// buffer (ESC [ parameters final, or ESC O final); 0 when the Escape stands alone.
// A terminal sends such a sequence in one write, so it is in the buffer whole.
std::size_t EscapeSequenceLength() {
  if (g_keys.size() < 2) return 0;
  const unsigned char introducer = g_keys.at(1);
  if (introducer == 'O') return g_keys.size() >= 3 ? 3 : 2;
  if (introducer != '[') return 0;
  std::size_t length = 2;
  while (length < g_keys.size()) {
    const unsigned char byte = g_keys.at(length++);
    if (byte >= 0x40 && byte <= 0x7E) break;  // the final byte
  }
  return length;
}

void WriteAll(std::FILE* stream, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

bool ConsoleIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

bool ConsoleBeginRawMode() {
  if (g_raw_on.load()) return true;
  if (!TerminalUsable()) return false;
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) return false;
  g_saved = settings;
  // Non-canonical and without echo; ISIG stays on so that Ctrl-C raises SIGINT.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  InstallSignalRestore();
  g_raw_on.store(true);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
    g_raw_on.store(false);
    RemoveSignalRestore();
    return false;
  }
  if (!g_atexit_registered) g_atexit_registered = std::atexit(&RestoreAtExit) == 0;
  return true;
}

void ConsoleEndRawMode() {
  ConsoleRestoreTerminal();
  RemoveSignalRestore();
}

void ConsoleRestoreTerminal() noexcept {
  if (g_raw_on.exchange(false)) {
    const int saved_errno = errno;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    errno = saved_errno;
  }
}

bool ConsoleKeyPressed() {
  if (!TerminalUsable()) return false;
  if (g_keys.empty()) g_keys.ReadAvailable();
  return !g_keys.empty();
}

int ConsoleReadKey() {
  if (!TerminalUsable()) return kKeyNone;
  if (g_keys.empty()) g_keys.ReadAvailable();
  if (g_keys.empty()) return kKeyNone;
  if (g_keys.front() == kKeyEscape) {
    g_keys.ReadAvailable();  // the rest of a sequence cut off at the end of the buffer
    const std::size_t length = EscapeSequenceLength();
    if (length > 0) {
      g_keys.pop(length);
      return kKeyExtended;
    }
  }
  const int key = g_keys.front();
  g_keys.pop(1);
  return key;
}

void ConsoleWrite(std::string_view text) {
  WriteAll(stdout, text);
}

void ConsoleWriteError(std::string_view text) {
  WriteAll(stderr, text);
}

}  // namespace pagora
