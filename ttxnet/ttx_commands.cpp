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

}  // namespace pagora
