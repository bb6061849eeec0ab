// Event-driven BER decoder: reads one element from a bounded byte source and reports
// it to a BER_DecoderNotify, which decides for each element whether it is skipped,
// decoded as INTEGER, read as OCTET STRING or parsed as constructed contents.
// Accepts any well-formed BER element (definite and indefinite lengths, high tag
// numbers). It never reads past the source or past the end of an enclosing
// definite-length element, never reserves storage for a string longer than the bytes
// left, and fails cleanly beyond kMaxNesting levels of constructed contents.
// Stateless between calls; any thread, one decoding per source at a time.
#pragma once

#include <cstddef>

#include "transport/ber_byte_source.h"
#include "transport/ber_decoder_notify.h"

namespace pagora {

class BER_Decoder {
 public:
  // Constructed contents (parsed or skipped by parsing) nested deeper than this fail.
  // The deepest object of the protocols nests ten levels.
  static constexpr int kMaxNesting = 32;

  // Reads one identifier and one length. False when the source runs out, the length
  // is malformed (0xFF, a long form of value 0 or beyond 32 bits) or a primitive
  // element has the indefinite form.
  static bool ReadHeader(BER_ByteSource& source, BER_ElementHeader& header);

  // Reads and processes one whole element. False on any coding error, on an answer
  // the notification may not give, or when the notification fails. What was reported
  // before a failure is not undone.
  static bool DecodeElement(BER_ByteSource& source, BER_DecoderNotify& notify);
};

}  // namespace pagora
