// pagoctl: the editors' command line for a running pagorad. See docs/pagoctl.md.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/pagoctl/pagoctl_options.h"
#include "tools/pagoctl/pagoctl_run.h"
#include "tools/pagoctl/password_source.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> args(argv, argv + argc);
  pagora::PagoctlOptions options;
  const pagora::ParseOutcome parsed = pagora::ParsePagoctlArguments(args, options);
  if (!parsed.run) {
    (parsed.text_is_error ? std::cerr : std::cout) << parsed.text;
    return parsed.exit_code;
  }
  // Ctrl-C ends a watch cleanly (log off, summary), stops a put between pages, ends a
  // wait for the server, and makes a password prompt give up with the echo back on.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  pagora::PagoctlContext context{
      std::cout, std::cerr, pagora::SystemPasswordSources(), {}, [] { return g_stop != 0; }};
  return pagora::RunPagoctl(options, context);
}
