// The texts pagoctl shows for what came back: the protocol's reply text for each
// result code (without its "ROZ/Uzo: " prefix), and what went wrong when no reply came.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport/net_error.h"

#include "tools/pagoctl/client_session.h"

namespace pagora {

// "Command successfully executed", "Not a valid page number", ...; 14, for which the
// protocol has no text, is "Too many elements in one transaction".
std::string ResultText(std::int32_t code);

// The reply text with its code ("Not a valid page number (6)"), or "connection lost:
// <why>", "no answer in time", "command could not be sent", "stopped".
std::string AnswerText(const ClientAnswer& answer);

// Why a connection to host:port could not be made, in words a user can act on: the
// connect's result and the system's reason (an errno value, 0 for none).
std::string ConnectFailureText(NetError error, int system_error, std::string_view host,
                               std::uint16_t port, std::uint32_t timeout_ms);

}  // namespace pagora
