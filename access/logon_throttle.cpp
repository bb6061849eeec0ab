#include "access/logon_throttle.h"

#include <algorithm>

#include "platform/clock.h"

namespace pagora {

LogonThrottle::Peer& LogonThrottle::Find(std::string_view peer, std::uint32_t now) {
  auto it = peers_.find(std::string(peer));
  if (it != peers_.end() && TickDiff(now, it->second.last_attempt) >= kForgetMs) {
    it->second = Peer{};
  }
  if (it == peers_.end()) {
    if (peers_.size() >= kMaxPeers) DropQuietest();
    it = peers_.emplace(std::string(peer), Peer{}).first;
  }
  return it->second;
}

void LogonThrottle::DropQuietest() {
  const std::uint32_t now = Clock::Now().TickCount();
  auto quietest = std::max_element(peers_.begin(), peers_.end(), [now](const auto& a, const auto& b) {
    return TickDiff(now, a.second.last_attempt) < TickDiff(now, b.second.last_attempt);
  });
  if (quietest != peers_.end()) peers_.erase(quietest);
}

std::uint32_t LogonThrottle::AttemptDelay(std::string_view peer) {
  const std::uint32_t now = Clock::Now().TickCount();
  Peer& p = Find(peer, now);
  p.last_attempt = now;
  if (p.failures < kFreeFailures) return 0;
  const std::uint32_t doublings = std::min<std::uint32_t>(p.failures - kFreeFailures, 5);
  const std::uint32_t hold = std::min(kMaxDelayMs, kFirstDelayMs << doublings);
  // Answers of one peer go out one after the other: this one after the latest held
  // (a due time already past reads as a huge difference).
  const std::uint32_t ahead = TickDiff(p.answer_due, now);
  const std::uint32_t pending = ahead <= kMaxDelayMs * 4 ? ahead : 0;
  const std::uint32_t delay = std::min(pending + hold, kMaxDelayMs * 4);
  p.answer_due = now + delay;
  return delay;
}

LogonThrottle::Refusal LogonThrottle::Refused(std::string_view peer) {
  const std::uint32_t now = Clock::Now().TickCount();
  Peer& p = Find(peer, now);
  p.last_attempt = now;
  ++p.failures;
  ++p.unlogged;
  if (p.logged && TickDiff(now, p.last_log) < kLogPeriodMs) return Refusal{};
  Refusal refusal{true, p.unlogged};
  p.logged = true;
  p.last_log = now;
  p.unlogged = 0;
  return refusal;
}

void LogonThrottle::Accepted(std::string_view peer) {
  peers_.erase(std::string(peer));
}

}  // namespace pagora
