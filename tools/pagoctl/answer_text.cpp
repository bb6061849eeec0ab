#include "tools/pagoctl/answer_text.h"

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

}  // namespace pagora
