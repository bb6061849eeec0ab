// The version banner: "Pagorad v2.11 r", the revision and the build date and time, with
// no two blanks side by side. Printed at start, carried by message 2007 and shown by the
// configuration item "Version".
#pragma once

#include <string>
#include <string_view>

namespace pagora {

inline constexpr std::string_view kRevision = "1.3";

std::string VersionBanner();
// Removes one of every two adjacent blanks until no two are adjacent.
std::string CollapseBlanks(std::string_view text);

}  // namespace pagora

#include "platform/clock.h"

namespace pagora {

// The local date and time just before the main loop began ("Start Time").
void SetStartTime(const CivilTime& time);
CivilTime StartTime();

}  // namespace pagora
