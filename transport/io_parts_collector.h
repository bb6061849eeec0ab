// Distributes the decoded values of one object's parts SEQUENCE to its part collectors.
// Two wire formats exist: structured (each part its own SEQUENCE; what the system
// writes) and flat (all fields in a row; accepted only). Created by the object
// generator for the parts SEQUENCE of one object; decoding thread only.
#pragma once

#include <cstdint>
#include <span>

namespace pagora {

class IO_PartsCollector {
 public:
  virtual ~IO_PartsCollector() = default;

  // The parts SEQUENCE ended: true when the object is complete enough to hand over.
  virtual bool Finish() = 0;
  // A SEQUENCE inside the parts SEQUENCE begins / ends.
  virtual bool SequenceBegin() = 0;
  virtual bool SequenceEnd() = 0;
  virtual bool NonNegativeInteger(std::uint32_t value) = 0;
  virtual bool NegativeInteger(std::int32_t value) = 0;
  virtual bool StringValue(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace pagora
