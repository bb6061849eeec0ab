#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/clock.h"

#ifdef PAGORA_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace pagora {
namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A decimal number made of digits only; false for anything else or an overflow.
bool ParseDecimal(const std::string& text, std::uint64_t& value) {
  if (text.empty()) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

}  // namespace

ServiceEnvironment ServiceEnvironment::FromProcess() {
  ServiceEnvironment environment;
  environment.notify_socket = Variable("NOTIFY_SOCKET");
  environment.invocation_id = Variable("INVOCATION_ID");
  std::uint64_t usec = 0;
  if (ParseDecimal(Variable("WATCHDOG_USEC"), usec)) {
    // A watchdog set for the service's main process is inherited by its children; only
    // the process it names sends keep-alives.
    const std::string pid_text = Variable("WATCHDOG_PID");
    std::uint64_t pid = 0;
    const bool for_us = pid_text.empty() || (ParseDecimal(pid_text, pid) &&
                                             pid == static_cast<std::uint64_t>(::getpid()));
    if (for_us) environment.watchdog_usec = usec;
  }
  environment.stdin_is_terminal = ::isatty(STDIN_FILENO) == 1;
  return environment;
}

bool ServiceEnvironment::UnderServiceManager() const {
  return !notify_socket.empty() || watchdog_usec != 0 ||
         (!invocation_id.empty() && !stdin_is_terminal);
}

bool SendNotifyDatagram(std::string_view socket_address, std::string_view message) {
  if (socket_address.size() < 2 || message.empty()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socklen_t length = 0;
  if (socket_address.front() == '/') {
    if (socket_address.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_address.data(), socket_address.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_address.size() + 1);
  } else if (socket_address.front() == '@') {
    // An abstract address is the name after a NUL byte, its length exactly that.
    if (socket_address.size() > sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + 1, socket_address.data() + 1, socket_address.size() - 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_address.size());
  } else {
    return false;  // e.g. a "vsock:" address of a virtual machine's manager
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent = -1;
  do {
    sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent >= 0 && static_cast<std::size_t>(sent) == message.size();
}

ServiceNotifier::ServiceNotifier() : environment_(ServiceEnvironment::FromProcess()) {}

ServiceNotifier::ServiceNotifier(ServiceEnvironment environment)
    : environment_(std::move(environment)) {}

bool ServiceNotifier::UsesLibsystemd() {
#ifdef PAGORA_HAVE_LIBSYSTEMD
  return true;
#else
  return false;
#endif
}

bool ServiceNotifier::Status(std::string_view text) {
  std::string message = "STATUS=";
  for (char c : text) message += (c == '\n' || c == '\r') ? ' ' : c;
  return Send(message);
}

bool ServiceNotifier::Send(std::string_view message) {
  if (environment_.notify_socket.empty() || message.empty()) return false;
#ifdef PAGORA_HAVE_LIBSYSTEMD
  // sd_notify reads the address from the environment; use it when that is the address
  // this notifier was made for.
  if (Variable("NOTIFY_SOCKET") == environment_.notify_socket) {
    const std::string text(message);
    return ::sd_notify(0, text.c_str()) > 0;
  }
#endif
  return SendNotifyDatagram(environment_.notify_socket, message);
}

ServiceWatchdog::ServiceWatchdog(ServiceNotifier& notifier) : notifier_(notifier) {
  const std::uint64_t usec = notifier.WatchdogUsec();
  if (usec == 0) return;
  // Half the interval, as the service manager advises, and at least 1 ms.
  const std::uint64_t half_ms = usec / 2000;
  interval_ms_ = half_ms == 0 ? 1
                 : half_ms > std::numeric_limits<std::uint32_t>::max()
                     ? std::numeric_limits<std::uint32_t>::max()
                     : static_cast<std::uint32_t>(half_ms);
}

ServiceWatchdog::ServiceWatchdog(ServiceNotifier& notifier, std::uint32_t interval_ms)
    : notifier_(notifier), interval_ms_(interval_ms) {}

bool ServiceWatchdog::Pass(std::uint32_t heartbeat) {
  if (interval_ms_ == 0) return false;
  const std::uint32_t now = Clock::Now().TickCount();
  if (!started_) {
    // The first pass only notes where the counter stands: movement is seen from the next.
    started_ = true;
    last_sent_tick_ = now;
    last_heartbeat_ = heartbeat;
    return false;
  }
  if (TickDiff(now, last_sent_tick_) < interval_ms_) return false;
  last_sent_tick_ = now;
  if (heartbeat == last_heartbeat_) {
    ++missed_;
    return false;
  }
  last_heartbeat_ = heartbeat;
  missed_ = 0;
  return notifier_.Watchdog();
}

}  // namespace pagora
