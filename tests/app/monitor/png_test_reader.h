// Reads PNG files back for the monitor's tests (libpng): any bit depth and colour type
// become 8-bit RGB.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pagora::testing {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<std::uint8_t, 3> At(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) *
                           3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

bool ReadPng(std::span<const std::uint8_t> file, RgbPicture& out);

}  // namespace pagora::testing
