// Slows down password guessing on every link that logs on (editorial TCP, RAP, serial
// lines). It counts refused logons per peer (a network address, or a serial link's
// name) and tells each link how long to hold back the answer to a logon attempt from
// that peer. The answer to every attempt is held, accepted or refused alike, so that a
// guesser learns nothing from an early answer; and attempts of one peer are answered
// one after the other, so that parallel connections from one address do not multiply
// the guessing rate. A peer's count is forgotten after a quiet period or an accepted
// logon. Refusals are reported for logging once per peer and period, with a count.
//
// Main thread only (every link's logon runs there); time from Clock::Now().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pagora {

class LogonThrottle {
 public:
  // Refused logons a peer has before its answers are held back.
  static constexpr std::uint32_t kFreeFailures = 3;
  // The hold for the first failure beyond the free ones; it doubles with each further
  // one up to kMaxDelayMs.
  static constexpr std::uint32_t kFirstDelayMs = 250;
  static constexpr std::uint32_t kMaxDelayMs = 4000;
  // A peer without an attempt for this long starts again with a clean count.
  static constexpr std::uint32_t kForgetMs = 10 * 60 * 1000;
  // Refusals of one peer are logged at most once per period.
  static constexpr std::uint32_t kLogPeriodMs = 60 * 1000;
  // Peers remembered at most; beyond that the quietest one is dropped, so that a
  // flood of addresses cannot take memory without bound.
  static constexpr std::size_t kMaxPeers = 4096;

  // What a refused logon means for the log.
  struct Refusal {
    // True when the link writes a log line now: the first refusal of a period.
    bool log = false;
    // Refusals of this peer that the line covers: this one and those of the last
    // period that were not logged.
    std::uint32_t count = 0;
  };

  // Called once per logon attempt, before the password is checked: milliseconds from
  // now until the answer to this attempt may go out (0 while the peer has no more
  // than kFreeFailures refusals and no earlier answer pending).
  std::uint32_t AttemptDelay(std::string_view peer);
  // The attempt was refused (unknown user or wrong password).
  Refusal Refused(std::string_view peer);
  // The attempt was accepted: the peer's count starts again.
  void Accepted(std::string_view peer);

  // The peers remembered now (tests, the monitor).
  std::size_t PeerCount() const { return peers_.size(); }

 private:
  struct Peer {
    std::uint32_t failures = 0;
    std::uint32_t last_attempt = 0;  // tick count
    std::uint32_t answer_due = 0;    // tick count of the latest held answer
    std::uint32_t last_log = 0;      // tick count of the last log line
    bool logged = false;             // a line was logged in this period
    std::uint32_t unlogged = 0;      // refusals since the last log line
  };

  Peer& Find(std::string_view peer, std::uint32_t now);
  void DropQuietest();

  std::unordered_map<std::string, Peer> peers_;
};

}  // namespace pagora
