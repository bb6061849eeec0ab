#include "tools/pagoctl/answer_text.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "transport/io_net_code.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {

std::string ResultText(std::int32_t code) {
  // The connection sends 14 when a transaction holds too many elements.
  if (code == 14) return "Too many elements in one transaction";
  std::string_view text = TTXReplyText(code);
  constexpr std::string_view kPrefix = "ROZ/Uzo: ";
  if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
  return std::string(text);
}

std::string AnswerText(const ClientAnswer& answer) {
  switch (answer.kind) {
    case ClientAnswer::Kind::kReply:
      return ResultText(answer.code) + " (" + std::to_string(answer.code) + ")";
    case ClientAnswer::Kind::kText:
      return answer.text;
    case ClientAnswer::Kind::kLost:
      if (answer.lost_code == kIONetOk) return "connection closed by the server";
      return "connection lost: " + std::string(IONetCodeText(answer.lost_code));
    case ClientAnswer::Kind::kTimedOut:
      return "no answer in time";
    case ClientAnswer::Kind::kNotSent:
      return "command could not be sent";
    case ClientAnswer::Kind::kStopped:
      return "stopped";
  }
  return "?";
}

std::string ConnectFailureText(NetError error, int system_error, std::string_view host,
                               std::uint16_t port, std::uint32_t timeout_ms) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  std::string why;
  if (error == NetCode::kInvalidHostAddress) {
    why = "no such host, nor an IPv4 address: " + std::string(host);
  } else if (error == NetCode::kConnectTimeout || system_error == ETIMEDOUT) {
    why = "no answer within " + std::to_string(timeout_ms) +
          " ms (is the host up? does a firewall drop the connection?)";
  } else if (system_error == ECONNREFUSED) {
    why = "connection refused (is pagorad running? is the port right?)";
  } else if (system_error == EHOSTUNREACH || system_error == ENETUNREACH) {
    why = std::string("no route to ") + std::string(host) + " (" + std::strerror(system_error) + ")";
  } else if (system_error != 0) {
    why = std::strerror(system_error);
  } else {
    why = std::string(NetErrorText(error));
  }
  return "cannot connect to " + where + ": " + why;
}

}  // namespace pagora
