// The objects of the RAP protocol: Open (1) and Write (2) from a data service, Reply (3)
// back; their collectors and output objects (the output objects of the commands are for
// clients and tests), the result codes and their texts, and the object generator of a
// server connection. Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/io_object_generator.h"
#include "transport/io_output_object.h"
#include "ttxnet/ttx_commands.h"

namespace pagora {

enum RAPObjectType : std::uint32_t { kRAPOpen = 1, kRAPWrite = 2, kRAPReply = 3 };

enum RAPResultCode : std::uint32_t {
  kRAPOk = 0,
  kRAPUnexpectedObject = 1,
  kRAPInvalidUser = 2,
  kRAPInvalidPassword = 3,
  kRAPInvalidStream = 4,
  kRAPNotLoggedOn = 5,
  kRAPWriteError = 6,
  kRAPUnknownCommand = 7,
  // The logon is good but the user may not open that service ("Can Open RAP Services").
  kRAPAccessDenied = 8,
  kRAPIONetOffset = 100,  // 100 to 299: IO/Net code + 100
};

// "Ok (RAP)" ... "Access to service denied (RAP)"; 100-299 give the IO/Net text of
// code - 100; any other code "Unknown/New error (RAP)".
std::string RAPResultText(std::uint32_t code);

// Base of the decoded commands, for dispatch.
class RawPacketCmd : public IO_InputObject {
 public:
  virtual std::uint32_t Type() const = 0;
};

class RawPacketOpenCmd final : public RawPacketCmd {
 public:
  static constexpr std::uint32_t kType = kRAPOpen;
  static constexpr IO_PartDescriptor kTable[] = {
      {PartKind::String, 1}, {PartKind::String, 2}, {PartKind::String, 3}};
  std::uint32_t Type() const override { return kType; }

  std::string user_name;
  std::string password;
  std::string service_name;

  std::int64_t Number(std::uint32_t /*field*/) const { return 0; }
  void SetNumber(std::uint32_t /*field*/, std::int64_t /*value*/) {}
  std::span<const std::uint8_t> Text(std::uint32_t field) const;
  void SetText(std::uint32_t field, std::span<const std::uint8_t> bytes);
};

class RawPacketWriteCmd final : public RawPacketCmd {
 public:
  static constexpr std::uint32_t kType = kRAPWrite;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::String, 1}, {PartKind::UInt, 2}};
  std::uint32_t Type() const override { return kType; }

  std::vector<std::uint8_t> packets;  // count x 42 bytes as sent
  std::uint32_t count = 0;

  std::int64_t Number(std::uint32_t field) const { return field == 2 ? count : 0; }
  void SetNumber(std::uint32_t field, std::int64_t value) {
    if (field == 2) count = static_cast<std::uint32_t>(value);
  }
  std::span<const std::uint8_t> Text(std::uint32_t field) const {
    return field == 1 ? std::span<const std::uint8_t>(packets) : std::span<const std::uint8_t>{};
  }
  void SetText(std::uint32_t field, std::span<const std::uint8_t> bytes) {
    if (field == 1) packets.assign(bytes.begin(), bytes.end());
  }
};

namespace IO_RawPacketOpenCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<RawPacketOpenCmd>;
using OObj = IO_TTXFieldCmdOObj<RawPacketOpenCmd>;
}  // namespace IO_RawPacketOpenCmd_NS_
namespace IO_RawPacketWriteCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<RawPacketWriteCmd>;
using OObj = IO_TTXFieldCmdOObj<RawPacketWriteCmd>;
}  // namespace IO_RawPacketWriteCmd_NS_

namespace IO_RawPacketReply_NS_ {
inline constexpr IO_PartDescriptor kTable[] = {{PartKind::UInt, 1}};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  OObj() : IO_OutputObject(kRAPReply), IO_OutputPart(kTable) { AddPart(*this); }
  void SetResult(std::uint32_t code) { result_ = code; }
  std::uint32_t Result() const { return result_; }
  std::uint32_t GetUInt(const IO_ElementContext& ctx) override {
    return ctx.field == 1 ? result_ : 0;
  }

 private:
  std::uint32_t result_ = 0;
};

// The decoded reply, for clients and tests.
class RawPacketReply final : public IO_InputObject {
 public:
  static constexpr std::uint32_t kType = kRAPReply;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::UInt, 1}};
  std::uint32_t result = 0;
  std::int64_t Number(std::uint32_t field) const { return field == 1 ? result : 0; }
  void SetNumber(std::uint32_t field, std::int64_t value) {
    if (field == 1) result = static_cast<std::uint32_t>(value);
  }
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};
using IObjCollector = IO_TTXFieldCmdCollector<RawPacketReply>;
}  // namespace IO_RawPacketReply_NS_

// The generator of a server connection: Open and Write.
class RawPacketCmdGenerator : public IO_ObjectGenerator {
 public:
  RawPacketCmdGenerator();
};

// The generator of a client: Reply.
class RawPacketReplyGenerator : public IO_ObjectGenerator {
 public:
  RawPacketReplyGenerator();
};

}  // namespace pagora
