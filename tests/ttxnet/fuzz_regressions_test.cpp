// Replays the committed fuzz seeds and every crash input the fuzzers have found
// through the same bodies the fuzz targets run, in the normal test builds.
#include <gtest/gtest.h>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/fuzz_replay.h"
#include "fuzz/ini_fuzz_bodies.h"

namespace pagora {
namespace {

using fuzz::Replay;

TEST(FuzzRegressionsTest, BerObjectInputs) {
  EXPECT_GT(Replay("corpus", "ber_object", fuzz::BerObjects), 0);
  Replay("regressions", "ber_object", fuzz::BerObjects);
}

TEST(FuzzRegressionsTest, SlipInputs) {
  EXPECT_GT(Replay("corpus", "slip", fuzz::SlipFrames), 0);
  Replay("regressions", "slip", fuzz::SlipFrames);
}

TEST(FuzzRegressionsTest, PageFileInputs) {
  EXPECT_GT(Replay("corpus", "page_file", fuzz::PageFile), 0);
  Replay("regressions", "page_file", fuzz::PageFile);
}

TEST(FuzzRegressionsTest, IniFileInputs) {
  EXPECT_GT(Replay("corpus", "ini_file", fuzz::IniText), 0);
  Replay("regressions", "ini_file", fuzz::IniText);
}

}  // namespace
}  // namespace pagora
