// The configuration fuzz target's committed seeds, run as a unit test so that every
// build checks them under the sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "access/configuration_fuzz_body.h"

namespace pagora {
namespace {

TEST(ConfigurationFuzzSeedsTest, EverySeedKeepsTheInvariants) {
  const std::filesystem::path dir =
      std::filesystem::path(PAGORA_SOURCE_DIR) / "tests/fuzz/corpus/configuration";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz::ConfigurationCommands(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace pagora
