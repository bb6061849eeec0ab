// The service program run as pagorad runs it (ServiceApplication::Main with the
// pagorad.ini a test writes) on its own thread, on the virtual card in fast mode with a
// T42 output, in a folder of its own; and what went on air, decoded by libzvbi.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/access_secrets.h"
#include "app/core/console_keys.h"
#include "app/core/inserter_app.h"
#include "base/captured_messages.h"
#include "support/wait.h"
#include "transport/net_test_util.h"
#include "transport/stream_socket_server.h"
#include "zvbi_decoder.h"

namespace pagora::testing {

// Real time: the program runs at the pace of the fast card.
inline bool WaitFor(const std::function<bool()>& done, const std::function<void()>& step,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
  return test_support::PollUntil(done, step, limit);
}

// The port a listener of the program reported when it started (the programs listen on
// Port=0, so the system chooses a free one): argument `index` of the `nth` message `id`
// (0 the first), waited for; 0 when it did not come. kNetServerStarted has the port
// as argument 2, kRapServerStarted as argument 1.
inline std::uint16_t ReportedPort(const CapturedMessages& messages, std::uint32_t id,
                                  std::size_t index, std::size_t nth = 0) {
  std::vector<std::vector<std::string>> found;
  WaitFor(
      [&] {
        found = messages.ArgumentsOf(id);
        return found.size() > nth;
      },
      [] {});
  if (found.size() <= nth || found[nth].size() <= index) return 0;
  const int port = std::atoi(found[nth][index].c_str());
  return port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// The newest whole packets of a T42 file up to `limit` bytes (the fast card writes
// megabytes a second).
inline std::vector<std::uint8_t> ReadT42Tail(const std::string& path,
                                             std::uintmax_t limit = 4u << 20) {
  std::error_code missing;
  const std::uintmax_t size = std::filesystem::file_size(path, missing);
  if (missing) return {};
  const std::uintmax_t whole = size / 42 * 42;
  const std::uintmax_t start = whole > limit ? (whole - limit) / 42 * 42 : 0;
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(whole - start));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()) / 42 * 42);
  return bytes;
}

class ProgramRun {
 public:
  // name: the folder's name under the test temporary directory.
  explicit ProgramRun(const std::string& name)
      : dir_(::testing::TempDir() + name + "_" + std::to_string(::getpid()) + "/") {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "pages");
    const SecretsFileResult secrets =
        AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(dir_));
    EXPECT_TRUE(secrets.ok());
    password_ = secrets.secrets.initial_password;
  }
  ~ProgramRun() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Starts the program with the usual fast-card settings and `sections` after them; a
  // test that needs the field pace of real time (rates per second) asks for it.
  void Start(const std::string& sections, bool real_time = false) {
    std::ofstream(dir_ + "pagorad.ini")
        << "[System]\nSleep=1\nmsSleep=1\nLogToConsole=0\nLogToSystem=0\n"
           "[Repository]\nPath=pages\n"
           "[Card]\nDevice=virtual\n"
           "[VirtualCard]\nClock="
        << (real_time ? "RealTime" : "Fast") << "\nTSOutput=" << ts_output_
        << "\nT42Output=" << dir_ << "air.t42\n"
        << sections;
    StartAgain();
  }
  // Start writes a transport stream too, to DIR/air.ts (before Start).
  void WriteTransportStream() { ts_output_ = dir_ + "air.ts"; }
  // Starts the program again on the pagorad.ini it has (and may have changed).
  void StartAgain() {
    exit_code_ = -1;
    app_.SetProgramDirectory(dir_);
    app_.SetConsole(keys_, console_);
    program_ = std::thread([this] {
      char name[] = "pagorad";
      char* argv[] = {name, nullptr};
      exit_code_ = ServiceApplication::Main(1, argv);
    });
  }
  // Stops the program; its exit code.
  int Stop() {
    app_.RequestStop();
    if (program_.joinable()) program_.join();
    return exit_code_;
  }

  // The newest whole packets of the T42 output.
  std::vector<std::uint8_t> AirTail(std::uintmax_t limit = 4u << 20) const {
    return ReadT42Tail(dir_ + "air.t42", limit);
  }
  std::unique_ptr<ZvbiDecoder> Decode() const {
    auto decoder = std::make_unique<ZvbiDecoder>();
    decoder->FeedT42(AirTail());
    return decoder;
  }
  // Waits until a decoder finds the page on air and `check` holds for its decoded rows.
  bool WaitOnAir(int page, const std::function<bool(const std::vector<std::string>&)>& check) {
    return WaitFor(
        [&] {
          const auto decoder = Decode();
          return decoder->Received(page) && check(decoder->PageText(page));
        },
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  }
  // Row r of a decoded page without trailing blanks.
  static std::string Row(const std::vector<std::string>& rows, std::size_t r) {
    if (rows.size() <= r) return "<missing>";
    return rows[r].substr(0, rows[r].find_last_not_of(' ') + 1);
  }

  const std::string& Dir() const { return dir_; }
  const std::string& Password() const { return password_; }
  std::string Console() const { return console_.str(); }

 private:
  std::string dir_;
  std::string ts_output_;
  std::string password_;
  ScriptedKeys keys_;
  std::ostringstream console_;
  InserterApp app_;
  std::thread program_;
  std::atomic<int> exit_code_{-1};
};

}  // namespace pagora::testing
