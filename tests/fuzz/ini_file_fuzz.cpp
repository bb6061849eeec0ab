// libFuzzer target: the configuration-file parser and writer, with the round-trip
// oracles.
#include <cstddef>
#include <cstdint>

#include "fuzz/ini_fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::IniText({data, size});
  return 0;
}
