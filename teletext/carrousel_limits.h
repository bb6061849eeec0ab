// Bounds on what the carousel holds in all, shared by the carousel, the repository read
// and pagotool: a subpage costs about 1.5 KB in memory, so the default bound keeps a
// full carousel near 30 MB however the pages are split into subpages.
#pragma once

#include <cstddef>

namespace pagora {

// Subpages of all page sets together, the default of the configurable bound.
inline constexpr std::size_t kDefaultMaxCarrouselSubpages = 20000;

}  // namespace pagora
