// The texts pagoctl shows for what came back: the protocol's reply text for each
// result code (without its "ROZ/Uzo: " prefix), and what went wrong when no reply came.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "tools/pagoctl/client_session.h"

namespace pagora {

// "Command successfully executed", "Not a valid page number", ...; 14, for which the
// protocol has no text, is "Too many elements in one transaction".
std::string ResultText(std::int32_t code);

// The reply text with its code ("Not a valid page number (6)"), or "connection lost:
// <why>", "no answer in time", "command could not be sent", "stopped".
std::string AnswerText(const ClientAnswer& answer);

}  // namespace pagora
