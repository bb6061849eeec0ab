// Talking to the service manager (systemd) that started the program: "READY=1" once the
// system is on air, "STOPPING=1" when the orderly shutdown begins, and "WATCHDOG=1"
// keep-alives while the generator thread is alive, so that a stalled field pass gets the
// service restarted. Messages go to the datagram socket named by $NOTIFY_SOCKET, through
// libsystemd's sd_notify where the build found it and otherwise through the same protocol
// spoken here. Without $NOTIFY_SOCKET every message is dropped and reported as not sent.
//
// Main thread only (the environment is read once, at construction). Nothing here touches
// the generator thread: it only moves the heartbeat counter the watchdog reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pagora {

// The environment a service manager sets for a service it started.
struct ServiceEnvironment {
  std::string notify_socket;        // $NOTIFY_SOCKET: a path, or "@name" for the abstract namespace
  std::string invocation_id;        // $INVOCATION_ID: set for every unit systemd runs
  std::uint64_t watchdog_usec = 0;  // $WATCHDOG_USEC when it is meant for this process, else 0
  bool stdin_is_terminal = false;

  // Reads the variables of the process. WATCHDOG_USEC counts only when WATCHDOG_PID is
  // unset or names this process.
  static ServiceEnvironment FromProcess();

  // Started by the service manager: a notify socket is given, a watchdog is set for this
  // process, or an invocation id is set while standard input is no terminal (a shell in a
  // terminal window may inherit INVOCATION_ID from the window's own service).
  bool UnderServiceManager() const;
};

// Sends one notify message, "NAME=value" lines, to the socket address as $NOTIFY_SOCKET
// writes it: an absolute path, or "@" and a name in the abstract namespace. False when the
// address is empty, too long or of another kind, or the datagram was not taken whole.
bool SendNotifyDatagram(std::string_view socket_address, std::string_view message);

class ServiceNotifier {
 public:
  // The environment of the process.
  ServiceNotifier();
  // A given environment (tests).
  explicit ServiceNotifier(ServiceEnvironment environment);

  const ServiceEnvironment& environment() const { return environment_; }
  bool UnderServiceManager() const { return environment_.UnderServiceManager(); }
  // The service manager wants keep-alives: the watchdog interval, 0 when there is none.
  std::uint64_t WatchdogUsec() const { return environment_.watchdog_usec; }

  // Each answers whether the message was sent.
  bool Ready() { return Send("READY=1"); }
  bool Stopping() { return Send("STOPPING=1"); }
  bool Watchdog() { return Send("WATCHDOG=1"); }
  // A line of text for "systemctl status" ("STATUS=..."); line feeds become blanks.
  bool Status(std::string_view text);
  // Any message of the protocol, e.g. "READY=1\nSTATUS=On air".
  bool Send(std::string_view message);

  // The libsystemd library carries the messages (else the built-in datagram sender).
  static bool UsesLibsystemd();

 private:
  ServiceEnvironment environment_;
};

// Sends "WATCHDOG=1" from the main loop only while the generator thread's heartbeat
// counter (bumped once per field pass) keeps moving: the main loop calls Pass() each time
// round with the counter's value. A keep-alive goes out at most once per half watchdog
// interval, and only when the counter has changed since the last one, so a field pass
// that stalls (or a main loop that stalls) lets the service manager's timer run out.
// Time is the tick count of the injectable clock.
class ServiceWatchdog {
 public:
  // Keep-alives every half of the notifier's watchdog interval; none when it has none.
  explicit ServiceWatchdog(ServiceNotifier& notifier);
  // Keep-alives every `interval_ms` (0: never).
  ServiceWatchdog(ServiceNotifier& notifier, std::uint32_t interval_ms);

  // One main-loop pass with the heartbeat counter read now. True when a keep-alive was
  // sent by this call.
  bool Pass(std::uint32_t heartbeat);

  bool Enabled() const { return interval_ms_ != 0; }
  std::uint32_t interval_ms() const { return interval_ms_; }
  // Consecutive due keep-alives held back because the heartbeat stood still.
  std::uint32_t missed() const { return missed_; }

 private:
  ServiceNotifier& notifier_;
  std::uint32_t interval_ms_ = 0;
  bool started_ = false;
  std::uint32_t last_sent_tick_ = 0;
  std::uint32_t last_heartbeat_ = 0;
  std::uint32_t missed_ = 0;
};

}  // namespace pagora
