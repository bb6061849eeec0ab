// Replays the committed fuzz seeds and every crash input the fuzzers have found
// through the same bodies the fuzz targets run, in the normal test builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_bodies.h"

namespace pagora {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs body on every file of tests/fuzz/<kind>/<name>/; returns how many there were.
template <class Body>
int Replay(const char* kind, const char* name, Body body) {
  const fs::path dir = fs::path(PAGORA_SOURCE_DIR) / "tests" / "fuzz" / kind / name;
  if (!fs::is_directory(dir)) return 0;
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> bytes = ReadFile(entry.path());
    body(std::span<const std::uint8_t>(bytes));
    ++count;
  }
  return count;
}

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

}  // namespace
}  // namespace pagora
