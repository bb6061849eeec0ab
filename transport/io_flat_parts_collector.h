// The flat wire format (format number 0; accepted, never written): the fields of all
// parts follow one another inside the parts SEQUENCE without a SEQUENCE per part;
// groups, arrays and embedded objects are still SEQUENCEs, and the parts of an embedded
// object are flat too. Strict: every element must match the entry under the cursor, and
// the object is complete only when every part (embedded objects included) is.
// Decoding thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/io_object_collector.h"
#include "transport/io_parts_collector.h"
#include "transport/io_table_walker.h"

namespace pagora {

class IO_FlatPartsCollector final : public IO_PartsCollector {
 public:
  explicit IO_FlatPartsCollector(std::span<IO_PartCollector* const> parts);

  bool Finish() override { return stack_.empty(); }
  bool SequenceBegin() override;
  bool SequenceEnd() override;
  bool NonNegativeInteger(std::uint32_t value) override { return Integer(value); }
  bool NegativeInteger(std::int32_t value) override { return Integer(value); }
  bool StringValue(std::span<const std::uint8_t> bytes) override;

  // One object being filled: the top object or an embedded one.
  struct ObjectMgr {
    std::span<IO_PartCollector* const> parts;
    std::size_t part = 0;                  // position in the part list
    std::optional<IO_TableWalker> walker;  // over the current part's table
  };

 private:
  bool Integer(std::int64_t value);
  // After the cursor moved: ends finished parts, begins the next part with fields, and
  // removes an object that has no part left.
  void Settle();
  bool Stored(IO_TableWalker::Result result);

  std::vector<ObjectMgr> stack_;
  std::uint32_t ignore_nest_ = 0;  // SEQUENCEs after the top object's last field
};

}  // namespace pagora
