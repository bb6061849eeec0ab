// The fourteen command objects a ROZ/Uzo client sends (types 1 to 14): the decoded
// command classes, their input collectors IO_TTX<Name>_NS_::IObjCollector, and output
// objects IO_TTX<Name>_NS_::OObj that encode a command (for clients and tests).
//
// Commands with fields get a fresh object at BeginObject (integers 0, strings empty,
// pages empty with timings -1); fields the client leaves out keep those values. The
// commands without parts (Logoff and the three transaction commands) are made by
// TakeObject, so an object SEQUENCE holding just the type number is a whole command.
// A failed decoding discards the object under construction.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "pagefile/ttx_object_types.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"

namespace pagora {

// Base of every decoded command: its type number, for dispatch.
class TTXCommand : public IO_InputObject {
 public:
  virtual std::uint32_t Type() const = 0;
};

// Commands whose fields are numbers and strings describe them to the generic
// collector and output object through Number/SetNumber and Text/SetText by field.
class TTXLogonCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXLogon;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::String, 1}, {PartKind::String, 2}};
  std::uint32_t Type() const override { return kType; }

  std::string user_name;
  std::string password;  // as sent: plain bytes, no terminator

  std::int64_t Number(std::uint32_t /*field*/) const { return 0; }
  void SetNumber(std::uint32_t /*field*/, std::int64_t /*value*/) {}
  std::span<const std::uint8_t> Text(std::uint32_t field) const;
  void SetText(std::uint32_t field, std::span<const std::uint8_t> bytes);
};

class TTXWritePageCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXWritePage;
  static constexpr IO_PartDescriptor kTable[] = {
      {PartKind::Object, 1}, {PartKind::ULong, 2}, {PartKind::UInt, 3}, {PartKind::UInt, 4}};
  std::uint32_t Type() const override { return kType; }

  TTXTransmitPage page;
  std::uint32_t page_number = 0;
  std::uint32_t subpage_index = 0;
  std::uint32_t write_flags = 0;

  std::int64_t Number(std::uint32_t field) const;
  void SetNumber(std::uint32_t field, std::int64_t value);
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};

class TTXWriteMultiPageCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXWriteMultiPage;
  static constexpr IO_PartDescriptor kTable[] = {
      {PartKind::Object, 1}, {PartKind::ULong, 2}, {PartKind::UInt, 3}};
  std::uint32_t Type() const override { return kType; }

  MultiTTXTransmitPage page_set;
  std::uint32_t page_number = 0;
  std::uint32_t write_flags = 0;

  std::int64_t Number(std::uint32_t field) const;
  void SetNumber(std::uint32_t field, std::int64_t value);
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};

class TTXReadPageCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXReadPage;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::ULong, 1}, {PartKind::UInt, 2}};
  std::uint32_t Type() const override { return kType; }

  std::uint32_t page_number = 0;
  std::uint32_t subpage_index = 0;

  std::int64_t Number(std::uint32_t field) const;
  void SetNumber(std::uint32_t field, std::int64_t value);
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};

class TTXDeletePageCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXDeletePage;
  static constexpr IO_PartDescriptor kTable[] = {
      {PartKind::ULong, 1}, {PartKind::UInt, 2}, {PartKind::Int, 3}};
  std::uint32_t Type() const override { return kType; }

  std::uint32_t page_number = 0;
  std::uint32_t subpage_index = 0;
  std::int32_t renumber = 0;  // non-zero: renumber the remaining subpages

  std::int64_t Number(std::uint32_t field) const;
  void SetNumber(std::uint32_t field, std::int64_t value);
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};

// The four commands that name a page set by its number only.
template <std::uint32_t kTypeNumber>
class TTXPageSetNumberCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTypeNumber;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::ULong, 1}};
  std::uint32_t Type() const override { return kType; }

  std::uint32_t page_number = 0;

  std::int64_t Number(std::uint32_t field) const { return field == 1 ? page_number : 0; }
  void SetNumber(std::uint32_t field, std::int64_t value) {
    if (field == 1) page_number = static_cast<std::uint32_t>(value);
  }
  std::span<const std::uint8_t> Text(std::uint32_t /*field*/) const { return {}; }
  void SetText(std::uint32_t /*field*/, std::span<const std::uint8_t> /*bytes*/) {}
};
using TTXReadMultiPageCmd = TTXPageSetNumberCmd<kTTXReadMultiPage>;
using TTXDeleteMultiPageCmd = TTXPageSetNumberCmd<kTTXDeleteMultiPage>;
using TTXIncludeMultiPageCmd = TTXPageSetNumberCmd<kTTXIncludeMultiPage>;
using TTXExcludeMultiPageCmd = TTXPageSetNumberCmd<kTTXExcludeMultiPage>;

// The four commands without fields.
template <std::uint32_t kTypeNumber>
class TTXParameterlessCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTypeNumber;
  std::uint32_t Type() const override { return kType; }
};
using TTXLogoffCmd = TTXParameterlessCmd<kTTXLogoff>;
using TTXBeginTransactionCmd = TTXParameterlessCmd<kTTXBeginTransaction>;
using TTXCancelTransactionCmd = TTXParameterlessCmd<kTTXCancelTransaction>;
using TTXCommitTransactionCmd = TTXParameterlessCmd<kTTXCommitTransaction>;

class TTXGenericCmd final : public TTXCommand {
 public:
  static constexpr std::uint32_t kType = kTTXGeneric;
  static constexpr IO_PartDescriptor kTable[] = {{PartKind::String, 1}};
  std::uint32_t Type() const override { return kType; }

  std::string text;  // a configuration command

  std::int64_t Number(std::uint32_t /*field*/) const { return 0; }
  void SetNumber(std::uint32_t /*field*/, std::int64_t /*value*/) {}
  std::span<const std::uint8_t> Text(std::uint32_t field) const;
  void SetText(std::uint32_t field, std::span<const std::uint8_t> bytes);
};

// Collector of a command made of numbers and strings.
template <class Cmd>
class IO_TTXFieldCmdCollector : public IO_BuildingCollector<Cmd>, public IO_PartCollector {
 public:
  IO_TTXFieldCmdCollector() : IO_BuildingCollector<Cmd>(Cmd::kType), IO_PartCollector(Cmd::kTable) {
    this->AddPart(*this);
  }
  bool SetInt(const IO_ElementContext& ctx, std::int32_t v) override { return Set(ctx, v); }
  bool SetUInt(const IO_ElementContext& ctx, std::uint32_t v) override { return Set(ctx, v); }
  bool SetULong(const IO_ElementContext& ctx, std::uint32_t v) override { return Set(ctx, v); }
  bool SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> bytes) override {
    if (this->Fill() == nullptr) return false;
    this->Fill()->SetText(ctx.field, bytes);
    return true;
  }

 private:
  bool Set(const IO_ElementContext& ctx, std::int64_t v) {
    if (this->Fill() == nullptr) return false;
    this->Fill()->SetNumber(ctx.field, v);
    return true;
  }
};

// Collector of a command without fields: every object it yields is new.
template <class Cmd>
class IO_TTXParameterlessCmdCollector final : public IO_ObjectCollector {
 public:
  IO_TTXParameterlessCmdCollector() : IO_ObjectCollector(Cmd::kType) {}
  std::unique_ptr<IO_InputObject> TakeObject() override { return std::make_unique<Cmd>(); }
};

// Output object of a command made of numbers and strings: encodes `command`.
template <class Cmd>
class IO_TTXFieldCmdOObj : public IO_OutputObject, public IO_OutputPart {
 public:
  IO_TTXFieldCmdOObj() : IO_OutputObject(Cmd::kType), IO_OutputPart(Cmd::kTable) { AddPart(*this); }
  Cmd command;

  std::int32_t GetInt(const IO_ElementContext& ctx) override {
    return static_cast<std::int32_t>(command.Number(ctx.field));
  }
  std::uint32_t GetUInt(const IO_ElementContext& ctx) override {
    return static_cast<std::uint32_t>(command.Number(ctx.field));
  }
  std::uint32_t GetULong(const IO_ElementContext& ctx) override {
    return static_cast<std::uint32_t>(command.Number(ctx.field));
  }
  std::span<const std::uint8_t> GetString(const IO_ElementContext& ctx) override {
    return command.Text(ctx.field);
  }
};

// Output object of a command without fields.
template <class Cmd>
class IO_TTXParameterlessCmdOObj final : public IO_OutputObject {
 public:
  IO_TTXParameterlessCmdOObj() : IO_OutputObject(Cmd::kType) {}
};

// Collector of a write command: its number fields, and field 1, the embedded page or
// page set object, which `PageCollector` fills straight into the command's `kPage`.
template <class Cmd, auto kPage, class PageCollector>
class IO_TTXWriteCmdCollector final : public IO_TTXFieldCmdCollector<Cmd> {
 public:
  // The embedded collector never keeps pointing into a command it no longer builds.
  void BeginObject() override {
    page_.SetTarget(nullptr);
    IO_TTXFieldCmdCollector<Cmd>::BeginObject();
  }
  void AbortObject() override {
    page_.SetTarget(nullptr);
    IO_TTXFieldCmdCollector<Cmd>::AbortObject();
  }
  std::unique_ptr<IO_InputObject> TakeObject() override {
    page_.SetTarget(nullptr);
    return IO_TTXFieldCmdCollector<Cmd>::TakeObject();
  }
  IO_ObjectCollector* GetObjectCollector(const IO_ElementContext& ctx) override {
    if (this->Fill() == nullptr || ctx.field != 1) return nullptr;
    page_.SetTarget(&(this->Fill()->*kPage));
    return &page_;
  }

 private:
  PageCollector page_{0};
};

// Output object of a write command: encodes `command`, its `kPage` as field 1 through
// `PageOObj`, which `kSetPage` points at it.
template <class Cmd, auto kPage, class PageOObj, auto kSetPage>
class IO_TTXWriteCmdOObj final : public IO_TTXFieldCmdOObj<Cmd> {
 public:
  IO_OutputObject* GetObject(const IO_ElementContext& /*ctx*/) override {
    (page_.*kSetPage)(&(this->command.*kPage));
    return &page_;
  }

 private:
  PageOObj page_{0};
};

namespace IO_TTXLogonCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXLogonCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXLogonCmd>;
}  // namespace IO_TTXLogonCmd_NS_
namespace IO_TTXLogoffCmd_NS_ {
using IObjCollector = IO_TTXParameterlessCmdCollector<TTXLogoffCmd>;
using OObj = IO_TTXParameterlessCmdOObj<TTXLogoffCmd>;
}  // namespace IO_TTXLogoffCmd_NS_

namespace IO_TTXWritePageCmd_NS_ {
using IObjCollector = IO_TTXWriteCmdCollector<TTXWritePageCmd, &TTXWritePageCmd::page,
                                              IO_TTXTransmitPage_NS_::IObjCollector>;
using OObj =
    IO_TTXWriteCmdOObj<TTXWritePageCmd, &TTXWritePageCmd::page, IO_TTXTransmitPage_NS_::OObj,
                       &IO_TTXTransmitPage_NS_::OObj::SetPage>;
}  // namespace IO_TTXWritePageCmd_NS_

namespace IO_TTXWriteMultiPageCmd_NS_ {
using IObjCollector = IO_TTXWriteCmdCollector<TTXWriteMultiPageCmd, &TTXWriteMultiPageCmd::page_set,
                                              IO_MultiTTXTransmitPage_NS_::IObjCollector>;
using OObj = IO_TTXWriteCmdOObj<TTXWriteMultiPageCmd, &TTXWriteMultiPageCmd::page_set,
                                IO_MultiTTXTransmitPage_NS_::OObj,
                                &IO_MultiTTXTransmitPage_NS_::OObj::SetPageSet>;
}  // namespace IO_TTXWriteMultiPageCmd_NS_

namespace IO_TTXReadPageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXReadPageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXReadPageCmd>;
}  // namespace IO_TTXReadPageCmd_NS_
namespace IO_TTXReadMultiPageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXReadMultiPageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXReadMultiPageCmd>;
}  // namespace IO_TTXReadMultiPageCmd_NS_
namespace IO_TTXDeletePageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXDeletePageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXDeletePageCmd>;
}  // namespace IO_TTXDeletePageCmd_NS_
namespace IO_TTXDeleteMultiPageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXDeleteMultiPageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXDeleteMultiPageCmd>;
}  // namespace IO_TTXDeleteMultiPageCmd_NS_
namespace IO_TTXIncludeMultiPageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXIncludeMultiPageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXIncludeMultiPageCmd>;
}  // namespace IO_TTXIncludeMultiPageCmd_NS_
namespace IO_TTXExcludeMultiPageCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXExcludeMultiPageCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXExcludeMultiPageCmd>;
}  // namespace IO_TTXExcludeMultiPageCmd_NS_
namespace IO_TTXBeginTransactionCmd_NS_ {
using IObjCollector = IO_TTXParameterlessCmdCollector<TTXBeginTransactionCmd>;
using OObj = IO_TTXParameterlessCmdOObj<TTXBeginTransactionCmd>;
}  // namespace IO_TTXBeginTransactionCmd_NS_
namespace IO_TTXCancelTransactionCmd_NS_ {
using IObjCollector = IO_TTXParameterlessCmdCollector<TTXCancelTransactionCmd>;
using OObj = IO_TTXParameterlessCmdOObj<TTXCancelTransactionCmd>;
}  // namespace IO_TTXCancelTransactionCmd_NS_
namespace IO_TTXCommitTransactionCmd_NS_ {
using IObjCollector = IO_TTXParameterlessCmdCollector<TTXCommitTransactionCmd>;
using OObj = IO_TTXParameterlessCmdOObj<TTXCommitTransactionCmd>;
}  // namespace IO_TTXCommitTransactionCmd_NS_
namespace IO_TTXGenericCmd_NS_ {
using IObjCollector = IO_TTXFieldCmdCollector<TTXGenericCmd>;
using OObj = IO_TTXFieldCmdOObj<TTXGenericCmd>;
}  // namespace IO_TTXGenericCmd_NS_

}  // namespace pagora
