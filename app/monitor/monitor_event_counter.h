// MonitorEventCounter: a log output that writes nothing and counts what the monitor
// shows of the log: page updates by kind (messages 2010 to 2012) and link errors (every
// error of the communication category: listen, connection and protocol failures).
// Counts since it was registered, never reset.
//
// Threads: Write is called by the registry under its lock, from any thread; the counts
// are read from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/log_device.h"

namespace pagora {

class MonitorEventCounter final : public LogDevice {
 public:
  MonitorEventCounter() = default;
  ~MonitorEventCounter() override;  // unregisters

  void Write(const LogMessage& message) override;

  std::uint64_t PagesInserted() const { return inserted_.load(std::memory_order_relaxed); }
  std::uint64_t PagesChanged() const { return changed_.load(std::memory_order_relaxed); }
  std::uint64_t PagesRemoved() const { return removed_.load(std::memory_order_relaxed); }
  std::uint64_t LinkErrors() const { return link_errors_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> inserted_{0};
  std::atomic<std::uint64_t> changed_{0};
  std::atomic<std::uint64_t> removed_{0};
  std::atomic<std::uint64_t> link_errors_{0};
};

}  // namespace pagora
