#include "ttxnet/ttx_replies.h"

namespace pagora {

std::string_view TTXReplyText(std::int32_t code) {
  switch (code) {
    case kTTXResultOk:
      return "ROZ/Uzo: Command successfully executed";
    case kTTXResultUnauthorised:
      return "ROZ/Uzo: Unauthorised access";
    case kTTXResultOutOfMemory:
      return "ROZ/Uzo: Out of memory";
    case kTTXResultUnknownCommand:
      return "ROZ/Uzo: Unknown command";
    case kTTXResultInvalidParameter:
      return "ROZ/Uzo: Invalid parameter";
    case kTTXResultNotLoggedOn:
      return "ROZ/Uzo: Not logged on";
    case kTTXResultInvalidPageNumber:
      return "ROZ/Uzo: Not a valid page number";
    case kTTXResultInvalidSubpageNumber:
      return "ROZ/Uzo: Not a valid subpage number";
    case kTTXResultUserNameExpected:
      return "ROZ/Uzo: User name expected";
    case kTTXResultPasswordExpected:
      return "ROZ/Uzo: Password expected";
    case kTTXResultPageDoesNotExist:
      return "ROZ/Uzo: Page doesn't exist";
    case kTTXResultEmptyTransaction:
      return "ROZ/Uzo: Empty transaction executed";
    case kTTXResultNotSupported:
      return "ROZ/Uzo: Command not supported";
    case kTTXResultTransactionCancelled:
      return "ROZ/Uzo: Transaction has been cancelled";
    case kTTXResultInterruptQueueFull:
      return "ROZ/Uzo: Queue for interrupted pages is full";
    case kTTXResultInternalError:
      return "ROZ/Uzo: Internal error";
    default:
      return "ROZ/Uzo: Unknown/New reply from server";
  }
}

namespace IO_TTXGenericReply_NS_ {

std::span<const std::uint8_t> OObj::GetString(const IO_ElementContext& ctx) {
  if (ctx.field != 1) return {};
  return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
}

bool IObjCollector::SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> bytes) {
  if (Fill() == nullptr) return false;
  if (ctx.field == 1)
    Fill()->text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace IO_TTXGenericReply_NS_

}  // namespace pagora
