// The structured wire format (format number other than 0, what the system writes): each
// part of the object is its own SEQUENCE inside the parts SEQUENCE. Tolerant the way
// the peers rely on: missing trailing fields of a part or a group are allowed, values
// after a part's last field are ignored, SEQUENCEs beyond the last part are ignored, and
// an element arriving where a group's end is due is ignored up to the end of that
// group. A value of the wrong kind fails. Decoding thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "transport/io_object_collector.h"
#include "transport/io_parts_collector.h"
#include "transport/io_table_walker.h"

namespace pagora {

class IO_StructuredPartsCollector final : public IO_PartsCollector {
 public:
  explicit IO_StructuredPartsCollector(std::span<IO_PartCollector* const> parts) : parts_(parts) {}
  ~IO_StructuredPartsCollector() override;

  bool Finish() override { return AtTop(); }
  bool SequenceBegin() override;
  bool SequenceEnd() override;
  bool NonNegativeInteger(std::uint32_t value) override { return Integer(value); }
  bool NegativeInteger(std::int32_t value) override { return Integer(value); }
  bool StringValue(std::span<const std::uint8_t> bytes) override;

  // No part is open and no ignored SEQUENCE: the next SequenceEnd is not its own.
  bool AtTop() const { return walk_ == nullptr && ignore_nest_ == 0; }

 private:
  // The open part.
  struct Walk {
    Walk(IO_PartCollector& p) : part(p), walker(p.Table()) {}
    IO_PartCollector& part;
    IO_TableWalker walker;
    std::uint32_t skip_nest = 0;  // SEQUENCEs being ignored whole
    bool group_ignore = false;    // ignoring up to the end of the innermost group
    std::unique_ptr<IO_StructuredPartsCollector> embedded;  // filling an Object field
  };

  bool Integer(std::int64_t value);
  // Common handling of a value; `store` offers it to the walker.
  template <class Store>
  bool Value(Store store);

  std::span<IO_PartCollector* const> parts_;
  std::size_t next_part_ = 0;
  std::uint32_t ignore_nest_ = 0;  // inside a SEQUENCE beyond the last part
  std::unique_ptr<Walk> walk_;
};

}  // namespace pagora
