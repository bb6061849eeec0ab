#include "access/logon_throttle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace pagora {
namespace {

class LogonThrottleTest : public ::testing::Test {
 protected:
  // One refused attempt of `peer`: its answer's hold.
  std::uint32_t RefusedAttempt(const std::string& peer) {
    const std::uint32_t delay = throttle_.AttemptDelay(peer);
    throttle_.Refused(peer);
    return delay;
  }

  ManualClock clock_{0, 1000};
  ScopedClock scoped_{clock_};
  LogonThrottle throttle_;
};

TEST_F(LogonThrottleTest, HoldsGrowAfterTheFreeFailuresUpToTheLimit) {
  std::vector<std::uint32_t> holds;
  for (int i = 0; i < 10; ++i) {
    holds.push_back(RefusedAttempt("10.0.0.1"));
    clock_.Advance(holds.back());  // the guesser waits for each answer
  }
  EXPECT_EQ(holds, (std::vector<std::uint32_t>{0, 0, 0, 250, 500, 1000, 2000, 4000, 4000, 4000}));
  // Another peer is not affected.
  EXPECT_EQ(throttle_.AttemptDelay("10.0.0.2"), 0u);
}

TEST_F(LogonThrottleTest, AnAcceptedAttemptIsHeldTooAndThenClearsTheCount) {
  for (int i = 0; i < 4; ++i) RefusedAttempt("peer");
  clock_.Advance(5000);
  // The right password is answered no sooner than a wrong one would be.
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 500u);
  throttle_.Accepted("peer");
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 0u);
}

TEST_F(LogonThrottleTest, ParallelAttemptsOfOnePeerAreAnsweredOneAfterAnother) {
  for (int i = 0; i < 3; ++i) RefusedAttempt("peer");
  // Three connections try at the same moment: each answer waits behind the one before.
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 250u);
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 500u);
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 750u);
  // The queue is bounded: a flood of parallel attempts waits at most four holds.
  std::uint32_t last = 0;
  for (int i = 0; i < 100; ++i) last = throttle_.AttemptDelay("peer");
  EXPECT_EQ(last, 4 * LogonThrottle::kMaxDelayMs);
}

TEST_F(LogonThrottleTest, AQuietPeerIsForgotten) {
  for (int i = 0; i < 6; ++i) RefusedAttempt("peer");
  clock_.Advance(LogonThrottle::kForgetMs);
  EXPECT_EQ(throttle_.AttemptDelay("peer"), 0u);
}

TEST_F(LogonThrottleTest, RefusalsAreLoggedOncePerPeerAndPeriodWithTheirCount) {
  EXPECT_EQ(throttle_.Refused("peer").log, true);
  EXPECT_EQ(throttle_.Refused("peer").log, false);
  EXPECT_EQ(throttle_.Refused("peer").log, false);
  EXPECT_TRUE(throttle_.Refused("other").log);
  clock_.Advance(LogonThrottle::kLogPeriodMs);
  const LogonThrottle::Refusal next = throttle_.Refused("peer");
  EXPECT_TRUE(next.log);
  EXPECT_EQ(next.count, 3u);  // the two unlogged ones and this one
}

TEST_F(LogonThrottleTest, PeersAreBounded) {
  for (std::size_t i = 0; i < LogonThrottle::kMaxPeers + 100; ++i) {
    throttle_.Refused("peer" + std::to_string(i));
    clock_.Advance(1);
  }
  EXPECT_EQ(throttle_.PeerCount(), LogonThrottle::kMaxPeers);
  // The newest peers are kept.
  for (int i = 0; i < 3; ++i) throttle_.Refused("peer" + std::to_string(LogonThrottle::kMaxPeers + 99));
  EXPECT_GT(throttle_.AttemptDelay("peer" + std::to_string(LogonThrottle::kMaxPeers + 99)), 0u);
}

}  // namespace
}  // namespace pagora
