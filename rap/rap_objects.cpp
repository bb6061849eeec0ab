#include "rap/rap_objects.h"

#include <memory>

#include "transport/io_net_code.h"

namespace pagora {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void Assign(std::string& s, std::span<const std::uint8_t> bytes) {
  s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::string RAPResultText(std::uint32_t code) {
  switch (code) {
    case kRAPOk:
      return "Ok (RAP)";
    case kRAPUnexpectedObject:
      return "Unexpected protocol object received (RAP)";
    case kRAPInvalidUser:
      return "Invalid user error (RAP)";
    case kRAPInvalidPassword:
      return "Invalid password (RAP)";
    case kRAPInvalidStream:
      return "Invalid stream id (RAP)";
    case kRAPNotLoggedOn:
      return "Not logged on (RAP)";
    case kRAPWriteError:
      return "Packets write error (RAP)";
    case kRAPUnknownCommand:
      return "Unknown command/object (RAP)";
    case kRAPAccessDenied:
      return "Access to service denied (RAP)";
    default:
      if (code >= kRAPIONetOffset && code < kRAPIONetOffset + 200) {
        return std::string(IONetCodeText(code - kRAPIONetOffset));
      }
      return "Unknown/New error (RAP)";
  }
}

std::span<const std::uint8_t> RawPacketOpenCmd::Text(std::uint32_t field) const {
  switch (field) {
    case 1:
      return Bytes(user_name);
    case 2:
      return Bytes(password);
    case 3:
      return Bytes(service_name);
    default:
      return {};
  }
}

void RawPacketOpenCmd::SetText(std::uint32_t field, std::span<const std::uint8_t> bytes) {
  if (field == 1) Assign(user_name, bytes);
  if (field == 2) Assign(password, bytes);
  if (field == 3) Assign(service_name, bytes);
}

RawPacketCmdGenerator::RawPacketCmdGenerator() {
  AddCollector(std::make_unique<IO_RawPacketOpenCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_RawPacketWriteCmd_NS_::IObjCollector>());
}

RawPacketReplyGenerator::RawPacketReplyGenerator() {
  AddCollector(std::make_unique<IO_RawPacketReply_NS_::IObjCollector>());
}

}  // namespace pagora
