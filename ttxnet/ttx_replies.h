// The two reply objects of the ROZ/Uzo server: Reply (type 17, a result code) and
// GenericReply (type 18, the text answer to a configuration command), with their
// output objects, decoded objects and collectors, and the fixed texts of the result
// codes. Thread of the encoder or decoder; the texts from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pagefile/ttx_object_types.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"

namespace pagora {

// Result codes of the Reply object.
enum TTXResultCode : std::int32_t {
  kTTXResultOk = 0,
  kTTXResultUnauthorised = 1,
  kTTXResultOutOfMemory = 2,
  kTTXResultUnknownCommand = 3,
  kTTXResultInvalidParameter = 4,
  kTTXResultNotLoggedOn = 5,
  kTTXResultInvalidPageNumber = 6,
  kTTXResultInvalidSubpageNumber = 7,
  kTTXResultUserNameExpected = 8,
  kTTXResultPasswordExpected = 9,
  kTTXResultPageDoesNotExist = 10,
  kTTXResultEmptyTransaction = 11,
  kTTXResultNotSupported = 12,
  kTTXResultTransactionCancelled = 13,
  kTTXResultInterruptQueueFull = 15,
  kTTXResultInternalError = 99,
};

// "ROZ/Uzo: Command successfully executed" ...; "ROZ/Uzo: Unknown/New reply from
// server" for a code without a text of its own (14 included).
std::string_view TTXReplyText(std::int32_t code);

namespace IO_TTXReply_NS_ {

inline constexpr IO_PartDescriptor kTable[] = {{PartKind::Int, 1}};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  OObj() : IO_OutputObject(kTTXReply), IO_OutputPart(kTable) { AddPart(*this); }
  void SetResult(std::int32_t code) { result_ = code; }
  std::int32_t Result() const { return result_; }
  std::int32_t GetInt(const IO_ElementContext& ctx) override {
    return ctx.field == 1 ? result_ : 0;
  }

 private:
  std::int32_t result_ = 0;
};

class IObj final : public IO_InputObject {
 public:
  std::int32_t result = 0;
};

class IObjCollector final : public IO_BuildingCollector<IObj>, public IO_PartCollector {
 public:
  IObjCollector() : IO_BuildingCollector<IObj>(kTTXReply), IO_PartCollector(kTable) {
    AddPart(*this);
  }
  bool SetInt(const IO_ElementContext& ctx, std::int32_t value) override {
    if (Fill() == nullptr) return false;
    if (ctx.field == 1) Fill()->result = value;
    return true;
  }
};

}  // namespace IO_TTXReply_NS_

namespace IO_TTXGenericReply_NS_ {

inline constexpr IO_PartDescriptor kTable[] = {{PartKind::String, 1}};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  OObj() : IO_OutputObject(kTTXGenericReply), IO_OutputPart(kTable) { AddPart(*this); }
  // The reply text, sent without terminator.
  void SetText(std::string_view text) { text_.assign(text); }
  const std::string& Text() const { return text_; }
  std::span<const std::uint8_t> GetString(const IO_ElementContext& ctx) override;

 private:
  std::string text_;
};

class IObj final : public IO_InputObject {
 public:
  std::string text;
};

class IObjCollector final : public IO_BuildingCollector<IObj>, public IO_PartCollector {
 public:
  IObjCollector() : IO_BuildingCollector<IObj>(kTTXGenericReply), IO_PartCollector(kTable) {
    AddPart(*this);
  }
  bool SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> bytes) override;
};

}  // namespace IO_TTXGenericReply_NS_

}  // namespace pagora
