// Runs one pagoctl command: connects, logs on, does the command, logs off, and gives
// the exit code (PagoctlExit). What a person reads goes to `out` (a page read without
// -o, a configuration reply, a summary) and `err` (errors, and progress lines unless
// --quiet). Main thread.
#pragma once

#include <functional>
#include <ostream>

#include "tools/pagoctl/client_session.h"
#include "tools/pagoctl/pagoctl_options.h"
#include "tools/pagoctl/password_source.h"

namespace pagora {

struct PagoctlContext {
  std::ostream& out;
  std::ostream& err;
  PasswordSources passwords;
  // Called while waiting for the server (default: a short sleep).
  ClientSession::IdleFunction idle;
  // watch runs while this says yes (main: until SIGINT or SIGTERM).
  std::function<bool()> keep_watching;
};

int RunPagoctl(const PagoctlOptions& options, PagoctlContext& context);

}  // namespace pagora
