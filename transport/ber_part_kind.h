// The fourteen kinds that describe a field of a protocol object, and how each one is
// carried in BER: the integer kinds as INTEGER, String as OCTET STRING, groups, arrays
// and embedded objects as SEQUENCE. The numeric codes are those of the descriptor tables.
// Plain data; any thread.
#pragma once

#include <cstdint>

namespace pagora {

enum class PartKind : std::uint32_t {
  Char = 0,          // 8-bit signed
  UChar = 1,         // 8-bit unsigned
  SChar = 2,         // 8-bit signed
  Short = 3,         // 16-bit signed
  UShort = 4,        // 16-bit unsigned
  Int = 5,           // 32-bit signed
  UInt = 6,          // 32-bit unsigned
  Long = 7,          // 32-bit signed
  ULong = 8,         // 32-bit unsigned
  String = 9,        // bytes with a length
  StructBegin = 10,  // opens a group of fields
  StructEnd = 11,    // closes the group opened by the matching StructBegin
  Array = 12,        // repetition of the one field description that follows
  Object = 13,       // an embedded object
};

constexpr bool IsIntegerKind(PartKind kind) {
  return static_cast<std::uint32_t>(kind) <= static_cast<std::uint32_t>(PartKind::ULong);
}

constexpr bool IsSignedKind(PartKind kind) {
  return kind == PartKind::Char || kind == PartKind::SChar || kind == PartKind::Short ||
         kind == PartKind::Int || kind == PartKind::Long;
}

// The numeric value that a raw value has when taken as the type of an integer kind:
// 200 as Char is -56, -1 as UShort is 65535. Non-integer kinds return the value unchanged.
constexpr std::int64_t ValueAsKind(PartKind kind, std::int64_t value) {
  switch (kind) {
    case PartKind::Char:
    case PartKind::SChar:
      return static_cast<std::int8_t>(value);
    case PartKind::UChar:
      return static_cast<std::uint8_t>(value);
    case PartKind::Short:
      return static_cast<std::int16_t>(value);
    case PartKind::UShort:
      return static_cast<std::uint16_t>(value);
    case PartKind::Int:
    case PartKind::Long:
      return static_cast<std::int32_t>(value);
    case PartKind::UInt:
    case PartKind::ULong:
      return static_cast<std::uint32_t>(value);
    default:
      return value;
  }
}

}  // namespace pagora
