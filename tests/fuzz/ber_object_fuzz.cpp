// libFuzzer target: BER decoding of received frames into ROZ/Uzo objects.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::BerObjects({data, size});
  return 0;
}
