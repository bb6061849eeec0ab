// pagoctl subtitles FILE: reads a .srt or .vtt file and plays it out in time over a
// Newfor TCP link of a running pagorad (SubtitlePlayer). Needs no logon: the Newfor link
// has none. Main thread.
#pragma once

#include "tools/pagoctl/pagoctl_options.h"
#include "tools/pagoctl/pagoctl_run.h"

namespace pagora {

int PlaySubtitles(const PagoctlOptions& options, PagoctlContext& context);

}  // namespace pagora
