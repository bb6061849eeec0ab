#include "ttxnet/ttx_commands.h"

namespace pagora {

namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void Assign(std::string& s, std::span<const std::uint8_t> bytes) {
  s.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::span<const std::uint8_t> TTXLogonCmd::Text(std::uint32_t field) const {
  return field == 1   ? Bytes(user_name)
         : field == 2 ? Bytes(password)
                      : std::span<const std::uint8_t>{};
}

void TTXLogonCmd::SetText(std::uint32_t field, std::span<const std::uint8_t> bytes) {
  if (field == 1) Assign(user_name, bytes);
  if (field == 2) Assign(password, bytes);
}

std::span<const std::uint8_t> TTXGenericCmd::Text(std::uint32_t field) const {
  return field == 1 ? Bytes(text) : std::span<const std::uint8_t>{};
}

void TTXGenericCmd::SetText(std::uint32_t field, std::span<const std::uint8_t> bytes) {
  if (field == 1) Assign(text, bytes);
}

std::int64_t TTXWritePageCmd::Number(std::uint32_t field) const {
  switch (field) {
    case 2:
      return page_number;
    case 3:
      return subpage_index;
    case 4:
      return write_flags;
    default:
      return 0;
  }
}

void TTXWritePageCmd::SetNumber(std::uint32_t field, std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if (field == 2) page_number = v;
  if (field == 3) subpage_index = v;
  if (field == 4) write_flags = v;
}

std::int64_t TTXWriteMultiPageCmd::Number(std::uint32_t field) const {
  return field == 2 ? page_number : field == 3 ? write_flags : 0;
}

void TTXWriteMultiPageCmd::SetNumber(std::uint32_t field, std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if (field == 2) page_number = v;
  if (field == 3) write_flags = v;
}

std::int64_t TTXReadPageCmd::Number(std::uint32_t field) const {
  return field == 1 ? page_number : field == 2 ? subpage_index : 0;
}

void TTXReadPageCmd::SetNumber(std::uint32_t field, std::int64_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  if (field == 1) page_number = v;
  if (field == 2) subpage_index = v;
}

std::int64_t TTXDeletePageCmd::Number(std::uint32_t field) const {
  switch (field) {
    case 1:
      return page_number;
    case 2:
      return subpage_index;
    case 3:
      return renumber;
    default:
      return 0;
  }
}

void TTXDeletePageCmd::SetNumber(std::uint32_t field, std::int64_t value) {
  if (field == 1) page_number = static_cast<std::uint32_t>(value);
  if (field == 2) subpage_index = static_cast<std::uint32_t>(value);
  if (field == 3) renumber = static_cast<std::int32_t>(value);
}

namespace IO_TTXWritePageCmd_NS_ {

IObjCollector::IObjCollector()
    : IO_BuildingCollector<TTXWritePageCmd>(TTXWritePageCmd::kType),
      IO_PartCollector(TTXWritePageCmd::kTable) {
  AddPart(*this);
}

void IObjCollector::BeginObject() {
  page_.SetTarget(nullptr);
  IO_BuildingCollector::BeginObject();
}

void IObjCollector::AbortObject() {
  page_.SetTarget(nullptr);
  IO_BuildingCollector::AbortObject();
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  page_.SetTarget(nullptr);
  return IO_BuildingCollector::TakeObject();
}

bool IObjCollector::SetUInt(const IO_ElementContext& ctx, std::uint32_t v) {
  if (Fill() == nullptr) return false;
  Fill()->SetNumber(ctx.field, v);
  return true;
}

bool IObjCollector::SetULong(const IO_ElementContext& ctx, std::uint32_t v) {
  return SetUInt(ctx, v);
}

IO_ObjectCollector* IObjCollector::GetObjectCollector(const IO_ElementContext& ctx) {
  if (Fill() == nullptr || ctx.field != 1) return nullptr;
  page_.SetTarget(&Fill()->page);
  return &page_;
}

OObj::OObj() : IO_OutputObject(TTXWritePageCmd::kType), IO_OutputPart(TTXWritePageCmd::kTable) {
  AddPart(*this);
}

std::uint32_t OObj::GetUInt(const IO_ElementContext& ctx) {
  return static_cast<std::uint32_t>(command.Number(ctx.field));
}

std::uint32_t OObj::GetULong(const IO_ElementContext& ctx) {
  return GetUInt(ctx);
}

IO_OutputObject* OObj::GetObject(const IO_ElementContext& /*ctx*/) {
  page_.SetPage(&command.page);
  return &page_;
}

}  // namespace IO_TTXWritePageCmd_NS_

namespace IO_TTXWriteMultiPageCmd_NS_ {

IObjCollector::IObjCollector()
    : IO_BuildingCollector<TTXWriteMultiPageCmd>(TTXWriteMultiPageCmd::kType),
      IO_PartCollector(TTXWriteMultiPageCmd::kTable) {
  AddPart(*this);
}

void IObjCollector::BeginObject() {
  page_set_.SetTarget(nullptr);
  IO_BuildingCollector::BeginObject();
}

void IObjCollector::AbortObject() {
  page_set_.SetTarget(nullptr);
  IO_BuildingCollector::AbortObject();
}

std::unique_ptr<IO_InputObject> IObjCollector::TakeObject() {
  page_set_.SetTarget(nullptr);
  return IO_BuildingCollector::TakeObject();
}

bool IObjCollector::SetUInt(const IO_ElementContext& ctx, std::uint32_t v) {
  if (Fill() == nullptr) return false;
  Fill()->SetNumber(ctx.field, v);
  return true;
}

bool IObjCollector::SetULong(const IO_ElementContext& ctx, std::uint32_t v) {
  return SetUInt(ctx, v);
}

IO_ObjectCollector* IObjCollector::GetObjectCollector(const IO_ElementContext& ctx) {
  if (Fill() == nullptr || ctx.field != 1) return nullptr;
  page_set_.SetTarget(&Fill()->page_set);
  return &page_set_;
}

OObj::OObj()
    : IO_OutputObject(TTXWriteMultiPageCmd::kType), IO_OutputPart(TTXWriteMultiPageCmd::kTable) {
  AddPart(*this);
}

std::uint32_t OObj::GetUInt(const IO_ElementContext& ctx) {
  return static_cast<std::uint32_t>(command.Number(ctx.field));
}

std::uint32_t OObj::GetULong(const IO_ElementContext& ctx) {
  return GetUInt(ctx);
}

IO_OutputObject* OObj::GetObject(const IO_ElementContext& /*ctx*/) {
  page_set_.SetPageSet(&command.page_set);
  return &page_set_;
}

}  // namespace IO_TTXWriteMultiPageCmd_NS_

}  // namespace pagora
