// Result record of the stream socket layer: a domain and a code, with the fixed texts
// that the link messages carry. Plain value type; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace pagora {

struct NetError {
  std::uint16_t domain = 0;  // 0 with code 0: success; kNetDomain: the codes below
  std::uint16_t code = 0;

  constexpr bool Ok() const { return domain == 0 && code == 0; }
  friend constexpr bool operator==(NetError, NetError) = default;
};

inline constexpr std::uint16_t kNetDomain = 1000;

// The network codes of domain kNetDomain.
enum class NetCode : std::uint16_t {
  kOk = 0,
  kAlreadyConnected = 1,
  kBufferDeadlock = 2,
  kConnectError = 3,
  kConnectTimeout = 4,
  kInvalidHostAddress = 5,
  kInvalidNetworkSubsystem = 6,
  kIoInterfaceError = 7,
  kResetOrHardClose = 8,
  kNoResources = 9,
  kNotConnected = 10,
  kNotReady = 11,
  kSendError = 12,
  kListenError = 13,
  kResourceError = 14,
  kNotifyHasClient = 15,
  kUnexpected = 100,
};

constexpr NetError NetOk() {
  return NetError{};
}
constexpr NetError MakeNetError(NetCode code) {
  return NetError{kNetDomain, static_cast<std::uint16_t>(code)};
}
constexpr bool operator==(NetError e, NetCode code) {
  return e.domain == kNetDomain && e.code == static_cast<std::uint16_t>(code);
}

// The fixed text of a result: "Net: Ok", "Net: Connect error", ..., "Net: Non-network
// error" for a foreign domain, "Net: Unknown error code" for an unknown code.
std::string_view NetErrorText(NetError error);

}  // namespace pagora
