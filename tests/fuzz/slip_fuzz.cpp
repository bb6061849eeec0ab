// Fuzzes the receiving side of a ROZ/Uzo message connection: the bytes go through the
// SLIP decoder into the ROZ/Uzo command generator, exactly as a socket delivers them.
// The first input byte chooses how the rest is split into deliveries and whether a
// small maximum frame size is set, so that frames cut anywhere and oversized frames are
// covered. Oracle besides the sanitizers: the objects and frames delivered must not
// depend on how the bytes were split.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pagora::fuzz::SlipFrames(std::span<const std::uint8_t>(data, size));
  return 0;
}
