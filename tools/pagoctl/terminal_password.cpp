#include "tools/pagoctl/terminal_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace pagora {

bool ReadPasswordFromTerminal(std::string_view prompt, std::string& password) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
  quiet.c_lflag |= ICANON;
  (void)!::write(fd, prompt.data(), prompt.size());
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
    ::close(fd);
    return false;
  }
  password.clear();
  bool ok = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    // End of input without a line end, or a signal (Ctrl-C): no password.
    if (n <= 0) break;
    if (c == '\n' || c == '\r') {
      ok = true;
      break;
    }
    password.push_back(c);
  }
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  if (!ok) password.clear();
  return ok;
}

}  // namespace pagora
