// Two-pass encoder of protocol objects: the size pass walks the object's parts and
// fills the lengths list, the write pass walks them again and writes straight into the
// sink. Always the structured format (format 1): SEQUENCE { type number, 1, SEQUENCE {
// one SEQUENCE per part } }. The object and everything it refers to must stay alive and
// unchanged during Encode. Encoding cannot fail. One encoder per thread; it keeps its
// lengths list between calls so that repeated encodings do not allocate.
#pragma once

#include <cstdint>
#include <vector>

#include "transport/ber_byte_sink.h"
#include "transport/ber_encoder.h"
#include "transport/io_output_object.h"

namespace pagora {

class IO_ObjectEncoder {
 public:
  void Encode(IO_OutputObject& object, BER_ByteSink& sink);
  // The number of bytes Encode would write.
  std::uint32_t EncodedSize(IO_OutputObject& object);

 private:
  std::uint32_t SizePass(IO_OutputObject& object);

  BER_LengthsList lengths_;
};

// Convenience: the encoded bytes of one object.
std::vector<std::uint8_t> IO_EncodeObject(IO_OutputObject& object);

}  // namespace pagora
