// libFuzzer target: reading .tti page files and writing them back.
#include <cstddef>
#include <cstdint>

#include "fuzz/tti_fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::TtiText({data, size});
  return 0;
}
