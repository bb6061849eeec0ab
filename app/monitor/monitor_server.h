// The monitor: a read-only HTTP service for operators and the station's monitoring.
//   /metrics      the figures in the Prometheus text format
//   /api/status   the card status ("D") and the transmission statistics ("S") as JSON
//   /api/pages    the carousel's pages, subpage counts and when each was last on air
//   /api/page     ?page=100[&subcode=N]: one page as received, its rows as text
//   /page.png     ?page=100[&subcode=N][&flash=0|1][&reveal=0|1]: the page as a viewer
//                 sees it
//   /             a page that shows all of this and updates itself every second
// Pages are decoded from the fields that went to the card (the field tap), not read
// from the carousel.
//
// Threads:
// - The main thread constructs it, calls Start and Stop, and calls TimeSlice every
//   main-loop pass: that copies the engine's figures (the VBIManager mutex is held only
//   for the copy) into a snapshot, twice a second.
// - The generator thread only calls the field tap (see MonitorFieldTap).
// - A worker thread of its own decodes the tapped fields; the HTTP server's threads
//   answer from the snapshot and the decoded pages. Neither touches the engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/monitor/monitor_event_counter.h"
#include "app/monitor/monitor_field_tap.h"
#include "app/monitor/monitor_http.h"
#include "app/monitor/monitor_snapshot.h"
#include "app/monitor/on_air_pages.h"
#include "base/timer.h"

namespace pagora {

class IniFile;
class TTXCarrousel;
class TTXGeneratorInterface;
class VBIManager;

struct MonitorSettings {
  std::string address = "127.0.0.1";
  int port = 8080;
};

class MonitorServer {
 public:
  static constexpr std::uint32_t kSnapshotInterval = 500;  // ms

  // Section "Monitor", keys "Address" and "Port". False when the section is absent:
  // the monitor is off. Keys left out keep the defaults.
  static bool ReadSettings(IniFile& ini, MonitorSettings& settings);

  MonitorServer(TTXCarrousel& carrousel, VBIManager& vbi, TTXGeneratorInterface& generator,
                MonitorSources& sources, HttpLimits limits = {});
  ~MonitorServer();  // Stop()
  MonitorServer(const MonitorServer&) = delete;
  MonitorServer& operator=(const MonitorServer&) = delete;

  // Binds the address and port (0: any free port, see Port()), installs the field tap
  // on the generator interface and starts the threads. False when the address cannot
  // be bound or the monitor runs already.
  bool Start(const std::string& address, int port);
  // Removes the field tap, stops the threads. Idempotent.
  void Stop();
  bool Running() const { return running_; }
  int Port() const { return port_; }

  // Main thread, every main-loop pass.
  void TimeSlice();
  // The tick count by which TimeSlice has the next snapshot to take.
  std::uint32_t SnapshotDue() const { return snapshot_timer_.due(); }

  // For tests: take the snapshot now (main thread), decode what the tap holds now.
  void TakeSnapshot();
  void DrainTap();
  MonitorFieldTap& Tap() { return tap_; }

 private:
  HttpAnswer Route(const HttpRequest& request);
  void DecodeLoop();
  std::shared_ptr<const MonitorSnapshot> Snapshot() const;

  TTXCarrousel& carrousel_;
  VBIManager& vbi_;
  TTXGeneratorInterface& generator_;
  MonitorSources& sources_;
  MonitorFieldTap tap_;
  MonitorEventCounter events_;  // registered while the monitor runs
  HttpLimits limits_;
  std::unique_ptr<MonitorHttp> http_;
  std::thread decode_thread_;
  bool running_ = false;
  int port_ = 0;
  TIMEDELAYM snapshot_timer_{kSnapshotInterval};

  mutable std::mutex mutex_;  // guards pages_ and snapshot_
  OnAirPages pages_;
  std::shared_ptr<const MonitorSnapshot> snapshot_;

  std::mutex drain_mutex_;  // one consumer of the tap at a time
  std::unique_ptr<TappedField> drain_field_ = std::make_unique<TappedField>();
  std::mutex decode_mutex_;
  std::condition_variable decode_wake_;
  bool stop_decoding_ = false;
};

}  // namespace pagora
