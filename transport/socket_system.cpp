#include "transport/socket_system.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace pagora {
namespace {

// A stream socket can be created: the network stack is there.
bool DefaultStartup() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::mutex g_mutex;
int g_instances = 0;
bool g_startup_failed = false;
SocketSystem::StartupStep g_step = &DefaultStartup;

}  // namespace

SocketSystem::SocketSystem() {
  std::lock_guard lock(g_mutex);
  // The first object of a quiet period starts the layer; a failure sticks for good.
  if (g_instances == 0 && !g_startup_failed && !g_step()) g_startup_failed = true;
  ++g_instances;
}

SocketSystem::~SocketSystem() {
  std::lock_guard lock(g_mutex);
  --g_instances;
}

NetError SocketSystem::StartupError() {
  std::lock_guard lock(g_mutex);
  return g_startup_failed ? MakeNetError(NetCode::kInvalidNetworkSubsystem) : NetOk();
}

int SocketSystem::Instances() {
  std::lock_guard lock(g_mutex);
  return g_instances;
}

SocketSystem::StartupStep SocketSystem::InstallStartupStep(StartupStep step) {
  std::lock_guard lock(g_mutex);
  StartupStep previous = g_step;
  g_step = step ? step : &DefaultStartup;
  return previous;
}

void SocketSystem::ClearStartupError() {
  std::lock_guard lock(g_mutex);
  g_startup_failed = false;
}

}  // namespace pagora
