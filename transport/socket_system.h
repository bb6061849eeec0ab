// Start-up bookkeeping of the socket layer. Every socket object owns one SocketSystem;
// the first failed start-up is remembered for the whole process, and from then on every
// Listen and Connect fails with it at once. Linux sockets need nothing started, so the
// start-up step only checks that stream sockets can be created; a test may install its
// own step to exercise the failure path. Construction and destruction may happen on any
// thread (the counters are locked).
#pragma once

#include "transport/net_error.h"

namespace pagora {

class SocketSystem {
 public:
  SocketSystem();
  ~SocketSystem();
  SocketSystem(const SocketSystem&) = delete;
  SocketSystem& operator=(const SocketSystem&) = delete;

  // Success, or (1000, 6) once a start-up has failed in this process.
  static NetError StartupError();
  // Number of SocketSystem objects alive.
  static int Instances();

  // The start-up step; returns false when the socket layer is unusable.
  using StartupStep = bool (*)();
  // Installs a start-up step (nullptr restores the default); returns the previous one.
  static StartupStep InstallStartupStep(StartupStep step);
  // Forgets a remembered start-up error (tests only: the error is otherwise permanent).
  static void ClearStartupError();
};

}  // namespace pagora
