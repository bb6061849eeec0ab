// Replays committed fuzz inputs through a fuzz body in the normal test builds: every
// file of tests/fuzz/<kind>/<name>/ ("corpus" for the seeds, "regressions" for the
// inputs a fuzzer found failing).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace pagora::fuzz {

inline std::vector<std::uint8_t> ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs body on every file of the folder; returns how many there were.
template <class Body>
int Replay(const char* kind, const char* name, Body body) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(PAGORA_SOURCE_DIR) / "tests" / "fuzz" / kind / name;
  if (!fs::is_directory(dir)) return 0;
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> bytes = ReadInput(entry.path());
    body(std::span<const std::uint8_t>(bytes));
    ++count;
  }
  return count;
}

}  // namespace pagora::fuzz
