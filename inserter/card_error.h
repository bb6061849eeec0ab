// Error numbers of the inserter card and their texts, and the mapping of the driver's
// result words onto them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pagora {

inline constexpr int kCardOk = 0;
inline constexpr int kCardDeviceInUse = 2;
inline constexpr int kCardVxdNotPresent = 22;   // the driver's device does not exist
inline constexpr int kCardIllegalVersion = 23;  // the device does not take the requests
inline constexpr int kCardOutOfResources = 26;
inline constexpr int kCardParameterError = 98;
inline constexpr int kCardInternalError = 99;

// The error number for a driver result word.
int CardErrorFromDriverResult(std::uint32_t result);
// The text of an error number ("" for 0, "Unknown internal error" for unknown numbers).
std::string_view CardErrorText(int error);

}  // namespace pagora
