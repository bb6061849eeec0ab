#include "app/core/version.h"

namespace pagora {

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

std::string VersionBanner() {
  // __DATE__ pads a one-digit day with a blank ("Aug  7 2024"), hence the collapsing.
  return CollapseBlanks(std::string("Pagorad v2.11 r") + std::string(kRevision) + " " + __DATE__ +
                        " " + __TIME__);
}

}  // namespace pagora

namespace pagora {
namespace {
CivilTime g_start_time;
}  // namespace

void SetStartTime(const CivilTime& time) {
  g_start_time = time;
}
CivilTime StartTime() {
  return g_start_time;
}

}  // namespace pagora
