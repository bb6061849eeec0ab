// pagoctl rap: streams a file of 42-byte packets (T42, or standard input) into a RAP
// service of a running pagorad at a given packet rate, waiting for the reply to each
// Write (the server holds a Write until the service's buffer has room), with a progress
// line every second. Main thread.
#pragma once

#include "tools/pagoctl/pagoctl_options.h"
#include "tools/pagoctl/pagoctl_run.h"

namespace pagora {

int StreamRap(const PagoctlOptions& options, PagoctlContext& context);

}  // namespace pagora
