#include "app/service_application.h"

#include <signal.h>

#include <array>
#include <atomic>

#include "platform/console.h"

namespace pagora {
namespace {

ServiceApplication* g_instance = nullptr;

// Written by the signal handlers, hence a lock-free atomic and not a member.
std::atomic<bool> g_running{false};
static_assert(std::atomic<bool>::is_always_lock_free, "written in signal handlers");

void OnStopSignal(int) {
  g_running.store(false);
}

// The stop signals clear the running flag for as long as Run runs. SIGPIPE is ignored
// meanwhile: a peer that closes its socket while a reply is written must not end the
// program (Windows sockets had no such signal); the write reports the error instead.
// SIGXFSZ likewise: a file beyond the size limit (ulimit -f) is a failed write (EFBIG)
// that the repository reports and retries, not the end of the program.
class StopSignals {
 public:
  StopSignals() {
    struct sigaction stop {};
    stop.sa_handler = &OnStopSignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      installed_[i] =
          sigaction(kSignals[i], kSignals[i] == SIGPIPE || kSignals[i] == SIGXFSZ ? &ignore : &stop,
                    &previous_[i]) == 0;
    }
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGTERM, SIGINT, SIGPIPE, SIGXFSZ};
  std::array<struct sigaction, kSignals.size()> previous_{};
  std::array<bool, kSignals.size()> installed_{};
};

}  // namespace

ServiceApplication::ServiceApplication(std::string_view service_name)
    : service_name_(service_name) {
  if (g_instance != nullptr) {
    ConsoleWriteError("Only one instantce of ServiceApplication allowed\n");
    return;
  }
  g_instance = this;
}

ServiceApplication::~ServiceApplication() {
  // Only the instance itself gives the place up; a refused second object does not.
  if (g_instance == this) g_instance = nullptr;
}

ServiceApplication* ServiceApplication::Instance() {
  return g_instance;
}

bool ServiceApplication::Running() const {
  return g_running.load();
}

void ServiceApplication::RequestStop() {
  g_running.store(false);
}

int ServiceApplication::Main(int argc, char* argv[]) {
  ServiceApplication* application = g_instance;
  if (application == nullptr) {
    ConsoleWriteError("Can't run. No ServiceApplication instants created\n");
    return 1;
  }
  // Win32 first offered the process to the service dispatcher. Here a service manager
  // (systemd) starts the program as a console would, so the console path is the only
  // one: the same steps the service main function took, without status reports.
  const int initialised = application->Initialise(argc, argv);
  if (initialised == kEndSuccessfully) return 0;
  if (initialised != 0) return initialised;
  // Set before the handlers exist, so that a stop signal can never be overwritten.
  g_running.store(true);
  int result = 0;
  {
    StopSignals signals;
    const bool raw_console = ConsoleBeginRawMode();
    result = application->Run();
    g_running.store(false);
    if (raw_console) ConsoleEndRawMode();
  }
  return result;
}

}  // namespace pagora
