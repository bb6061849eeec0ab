// The listener of the event-driven BER decoder. The decoder reports each element it
// meets and asks what to do with it; the protocol object generator is the main
// implementation. Defaults skip everything and go on. Called on the decoding thread.
#pragma once

#include <cstdint>
#include <span>

namespace pagora {

// What the decoder is to do with an element it asks about. Each question allows only
// some answers (see the operations); any other answer makes the decoding fail.
enum class BER_Action : int {
  Fail = 0,
  Skip = 1,
  DecodeInteger = 2,
  ReadString = 3,
  Parse = 4,
};

// The header of one element as read from the wire.
struct BER_ElementHeader {
  std::uint8_t cls = 0;          // 0x00 universal, 0x40 application, 0x80 context, 0xC0 private
  std::uint8_t constructed = 0;  // 0x20 when constructed
  std::uint32_t tag = 0;
  bool indefinite = false;
  std::uint32_t length = 0;  // 0 when indefinite
};

class BER_DecoderNotify {
 public:
  virtual ~BER_DecoderNotify() = default;

  // Constructed OCTET STRING of indefinite length: Skip or Parse.
  virtual BER_Action OnIndefiniteString() { return BER_Action::Skip; }
  // Constructed OCTET STRING of definite length: Skip or Parse.
  virtual BER_Action OnConstructedString() { return BER_Action::Skip; }
  // Primitive OCTET STRING: Skip or ReadString.
  virtual BER_Action OnPrimitiveString() { return BER_Action::Skip; }
  // The content of a string read after ReadString; the bytes live only during the call.
  virtual bool OnStringValue(std::span<const std::uint8_t> /*bytes*/) { return true; }
  // SEQUENCE of indefinite length: Skip or Parse.
  virtual BER_Action OnIndefiniteSequence() { return BER_Action::Skip; }
  // SEQUENCE of definite length: Skip or Parse.
  virtual BER_Action OnSequenceBegin() { return BER_Action::Skip; }
  // End of a parsed definite-length SEQUENCE (or an element treated as one).
  virtual bool OnSequenceEnd() { return true; }
  // Any element other than a universal INTEGER, OCTET STRING, SEQUENCE or
  // end-of-contents: Skip, DecodeInteger, ReadString or Parse.
  virtual BER_Action OnOtherElement(const BER_ElementHeader& /*header*/) {
    return BER_Action::Skip;
  }
  // End-of-contents closing a parsed indefinite-length element.
  virtual bool OnEndOfContents() { return true; }
  // INTEGER: Skip or DecodeInteger.
  virtual BER_Action OnInteger() { return BER_Action::Skip; }
  // The value of an INTEGER whose first content byte has bit 7 set.
  virtual bool OnNegativeInteger(std::int32_t /*value*/) { return true; }
  // The value of an INTEGER whose first content byte has bit 7 clear.
  virtual bool OnNonNegativeInteger(std::uint32_t /*value*/) { return true; }
};

}  // namespace pagora
