// The built pagorad run as a process of its own with "-c <config>": where its console
// goes, and its end. For tests of what only a separate process shows (a crash, a
// folder lock held by another process, the descriptor limit, a pipe reader). Tests
// that need no process of their own run the program on a thread (integration/
// program_run.h). The test targets define PAGORA_BINARY_DIR.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pagora::test_support {

struct PagoradLaunch {
  std::string config;
  // Standard output and error go to /dev/null unless: console_file takes both;
  // console_pipe puts both on a pipe (Stop reads it); output_pipe puts standard output
  // alone on a pipe (ReadEnd) and standard error into errors_file.
  std::string console_file;
  bool console_pipe = false;
  bool output_pipe = false;
  std::string errors_file;
  int pipe_bytes = 0;  // F_SETPIPE_SZ of the pipe, when not 0
  rlim_t max_files = 0;  // RLIMIT_NOFILE, when not 0
  std::vector<std::pair<std::string, std::string>> environment;
};

class PagoradProcess {
 public:
  explicit PagoradProcess(const PagoradLaunch& launch) {
    int fds[2] = {-1, -1};
    const bool pipe = launch.console_pipe || launch.output_pipe;
    if (pipe && ::pipe(fds) != 0) return;
    if (pipe && launch.pipe_bytes != 0) ::fcntl(fds[0], F_SETPIPE_SZ, launch.pipe_bytes);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::freopen("/dev/null", "r", stdin);
      std::freopen("/dev/null", "w", stdout);
      std::freopen(launch.errors_file.empty() ? "/dev/null" : launch.errors_file.c_str(), "w",
                   stderr);
      if (!launch.console_file.empty()) {
        std::freopen(launch.console_file.c_str(), "w", stderr);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
      }
      if (pipe) {
        ::dup2(fds[1], STDOUT_FILENO);
        if (launch.console_pipe) ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
      }
      if (launch.max_files != 0) {
        const rlimit limit{launch.max_files, launch.max_files};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      for (const auto& [name, value] : launch.environment) ::setenv(name.c_str(), value.c_str(), 1);
      const std::string program = PAGORA_BINARY_DIR "/app/pagorad";
      ::execl(program.c_str(), "pagorad", "-c", launch.config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pipe) {
      ::close(fds[1]);
      read_end_ = fds[0];
    }
  }
  ~PagoradProcess() {
    CloseReadEnd();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PagoradProcess(const PagoradProcess&) = delete;
  PagoradProcess& operator=(const PagoradProcess&) = delete;

  // The process while it runs (-1 once it has been waited for).
  pid_t pid() const { return pid_; }
  // The read end of the pipe; -1 without one.
  int ReadEnd() const { return read_end_; }
  void CloseReadEnd() {
    if (read_end_ >= 0) ::close(read_end_);
    read_end_ = -1;
  }

  // The exit code once the process has ended, 128 + the signal that ended it; -1 while
  // it still runs after limit.
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    if (pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Sends the signal and waits for the end.
  int Kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return WaitForExit();
  }
  // Asks the program to stop (SIGTERM), reads the pipe to its end into console; the
  // exit code.
  int Stop(std::string& console) {
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, SIGTERM);
    char buffer[4096];
    for (ssize_t n; read_end_ >= 0 && (n = ::read(read_end_, buffer, sizeof buffer)) > 0;) {
      console.append(buffer, static_cast<std::size_t>(n));
    }
    return WaitForExit();
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
  int exit_code_ = -1;
};

}  // namespace pagora::test_support
