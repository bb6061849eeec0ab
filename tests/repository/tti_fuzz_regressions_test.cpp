// Replays the committed seeds and crash inputs of the .tti fuzz target through its
// body, in the normal test builds (the body needs the repository library).
#include <gtest/gtest.h>

#include "fuzz/fuzz_replay.h"
#include "fuzz/tti_fuzz_bodies.h"

namespace pagora {
namespace {

TEST(TtiFuzzRegressionsTest, TtiPageInputs) {
  EXPECT_GT(fuzz::Replay("corpus", "tti_page", fuzz::TtiText), 0);
  fuzz::Replay("regressions", "tti_page", fuzz::TtiText);
}

}  // namespace
}  // namespace pagora
