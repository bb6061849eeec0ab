// Helpers for the BER and protocol object tests: bytes from hex text, and a small
// builder of BER trees written by hand (so that expected encodings do not come from
// the encoder under test).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pagora::testing_ber {

using Bytes = std::vector<std::uint8_t>;

// "30 03 02 01 05" -> bytes.
inline Bytes Hex(std::string_view text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Length octets in the minimal definite form.
inline Bytes Length(std::size_t n) {
  if (n < 128) return {static_cast<std::uint8_t>(n)};
  Bytes digits;
  for (std::size_t v = n; v != 0; v >>= 8)
    digits.insert(digits.begin(), static_cast<std::uint8_t>(v));
  digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 + digits.size()));
  return digits;
}

inline Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const Bytes len = Length(content.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// INTEGER in minimal two's complement.
inline Bytes Int(std::int64_t v) {
  Bytes content;
  for (;;) {
    content.insert(content.begin(), static_cast<std::uint8_t>(v & 0xFF));
    const std::int64_t rest = v >> 8;  // arithmetic shift
    const bool sign = (content.front() & 0x80) != 0;
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    v = rest;
  }
  return Tlv(0x02, content);
}

inline Bytes Str(const Bytes& bytes) {
  return Tlv(0x04, bytes);
}
inline Bytes Str(std::string_view text) {
  return Str(Bytes(text.begin(), text.end()));
}

inline Bytes Seq(std::initializer_list<Bytes> items) {
  Bytes content;
  for (const Bytes& item : items) content.insert(content.end(), item.begin(), item.end());
  return Tlv(0x30, content);
}
inline Bytes SeqOf(const std::vector<Bytes>& items) {
  Bytes content;
  for (const Bytes& item : items) content.insert(content.end(), item.begin(), item.end());
  return Tlv(0x30, content);
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A whole object: SEQUENCE { type, format, SEQUENCE { parts } }.
inline Bytes Object(std::int64_t type, std::int64_t format, std::initializer_list<Bytes> parts) {
  return Seq({Int(type), Int(format), Seq(parts)});
}

}  // namespace pagora::testing_ber
