// libFuzzer target: reading a repository page file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::PageFile({data, size});
  return 0;
}
