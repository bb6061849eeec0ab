// PNG files of rendered pages (libpng), for the monitor's page view and pagotool.
// Pure function over a picture; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "teletext/page_renderer.h"

namespace pagora {

// The picture as a PNG file (8-bit RGB). False when libpng fails; `out` is then empty.
bool EncodePng(const PageImage& image, std::vector<std::uint8_t>& out);

}  // namespace pagora
