// libFuzzer target: configuration commands, one per line, over a tree on a test carousel.
#include <cstddef>
#include <cstdint>

#include "access/configuration_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::ConfigurationCommands({data, size});
  return 0;
}
