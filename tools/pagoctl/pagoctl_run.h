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
  // Says yes once the user asked to stop (main: SIGINT or SIGTERM). A watch then ends
  // normally; put stops between pages, and waits for the server end at once.
  std::function<bool()> stop_requested;
};

int RunPagoctl(const PagoctlOptions& options, PagoctlContext& context);

}  // namespace pagora
