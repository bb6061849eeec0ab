// The broadcast service data packet 8/30 format 1: initial page, network identification,
// time offset, date (MJD) and UTC time, program labels and a status display. The page
// transmission takes the packet from spare page-line capacity once the min interval has
// passed and forces it out ahead of page packets once the max interval has passed.
//
// Threads: SparePacket and ForcedPacket run on the generator thread; the settings and
// readings come from the main thread. A setting holds the generator's own lock and
// clears the active flag while it writes; the generator thread only tries that lock, so
// it never waits and never sends a half-written packet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "teletext/line_provider.h"
#include "teletext/ttx_packet.h"

namespace pagora {

struct TransmissionStatistics;

class BroadcastServiceGenerator {
 public:
  static constexpr std::uint32_t kDefaultMinInterval = 750;
  static constexpr std::uint32_t kDefaultMaxInterval = 1000;
  static constexpr std::uint32_t kShortestInterval = 100;
  // The 32-bit tick comparison of the deadlines reaches no further.
  static constexpr std::uint32_t kLongestInterval = 0x7FFFFFFF;
  static constexpr std::size_t kStatusDisplaySize = 20;
  // Magnitude limit of the time offset in half hours (five bits in the packet).
  static constexpr int kMaxTimeOffset = 31;

  // Initial page 100 with subcode 3F7F, network 0, offset 0, labels 0, status "PAGORA",
  // inactive.
  explicit BroadcastServiceGenerator(TransmissionStatistics& statistics);
  BroadcastServiceGenerator(const BroadcastServiceGenerator&) = delete;
  BroadcastServiceGenerator& operator=(const BroadcastServiceGenerator&) = delete;

  // Activating restarts both timers: a spare packet may go at once, a forced one after
  // the max interval.
  void SetActive(bool active);
  bool IsActive() const { return active_.load(std::memory_order_acquire); }

  // Refused below kShortestInterval and above kLongestInterval; restarts the interval's
  // timer at now + interval.
  bool SetMinInterval(std::uint32_t ms);
  bool SetMaxInterval(std::uint32_t ms);
  std::uint32_t MinInterval() const;
  std::uint32_t MaxInterval() const;

  void SetNetworkIdentification(std::uint16_t nid);
  std::uint16_t NetworkIdentification() const;
  void SetProgramLabel1(std::uint16_t label);
  void SetProgramLabel2(std::uint16_t label);
  std::uint16_t ProgramLabel1() const;
  std::uint16_t ProgramLabel2() const;
  // Half hours, negative west of Greenwich; refused beyond +-kMaxTimeOffset. A fixed
  // offset replaces the automatic one.
  bool SetTimeOffset(int half_hours);
  // The offset follows the machine's time zone, summer time included: at every send it
  // is Clock::Now().UtcOffsetMinutes() in the nearest half hours (a quarter-hour zone
  // goes to the half hour further from UTC). The state at construction.
  void SetAutomaticTimeOffset();
  bool AutomaticTimeOffset() const;
  // The offset in the packet: the fixed one, or the automatic one last worked out.
  int TimeOffset() const;
  // The first 20 characters, padded with blanks.
  void SetStatusDisplay(std::string_view text);
  // Parity removed, trailing blanks cut.
  std::string StatusDisplay() const;
  // Refused unless 100 <= page <= 8FE and the page byte is not FE.
  bool SetInitialPage(std::uint32_t page_number, std::uint16_t subcode);
  // False when the page bytes do not decode.
  bool InitialPage(std::uint32_t& page_number, std::uint16_t& subcode) const;

  // Generator thread: send from spare capacity when active and the min interval passed.
  bool SparePacket(std::uint32_t now, LinePacket out);
  // Generator thread: send, counted as forced, when active and the max interval passed.
  bool ForcedPacket(std::uint32_t now, LinePacket out);

  // A copy of the packet as it stands (tests, diagnostics).
  std::array<std::uint8_t, kPacketSize> PacketBytes() const;

 private:
  template <typename F>
  auto Change(F&& write);
  void Send(std::uint32_t now, LinePacket out);
  int DecodedTimeOffset() const;
  void WriteTimeOffset(int half_hours);
  std::uint16_t ReadReversedPair(std::size_t at) const;
  void WriteReversedPair(std::size_t at, std::uint16_t value);

  TransmissionStatistics* statistics_;
  std::array<std::uint8_t, kPacketSize> packet_{};
  std::uint32_t next_spare_ = 0;
  std::uint32_t forced_deadline_ = 0;
  std::uint32_t min_interval_ = kDefaultMinInterval;
  std::uint32_t max_interval_ = kDefaultMaxInterval;
  bool automatic_offset_ = true;
  std::atomic<bool> active_{false};
  mutable std::mutex mutex_;  // guards everything above but the active flag
};

// Modified Julian Date of a Gregorian date (17 November 1858 is day 0).
std::int64_t ModifiedJulianDate(int year, int month, int day);

// A time-zone offset in minutes as the packet's half hours: the nearest, a quarter-hour
// offset rounded away from UTC, within +-kMaxTimeOffset.
int HalfHoursOfOffset(int minutes);

}  // namespace pagora
