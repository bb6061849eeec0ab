// The building blocks of protocol objects: part descriptor tables (the typed field
// list of one part type), the element context handed to a part with every field
// access, the common part base and the ordered part lists of objects and collectors.
// Descriptor tables are static constants; the rest belongs to the thread that encodes
// or decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/ber_part_kind.h"

namespace pagora {

// One entry of a part descriptor table. The field number is the part's own name for
// the field; it never goes on the wire.
struct IO_PartDescriptor {
  PartKind kind = PartKind::UInt;
  std::uint32_t field = 0;
};

using IO_PartTable = std::span<const IO_PartDescriptor>;

// Position of the last entry of the element that starts at `pos`: `pos` itself for a
// single entry, the matching StructEnd for a group, the end of the element
// description for an Array. Returns table.size() when the table is malformed there.
std::size_t IO_ElementLast(IO_PartTable table, std::size_t pos);

// True when groups pair up with equal field numbers, every Array is followed by one
// element description and no StructEnd stands alone.
bool IO_IsValidTable(IO_PartTable table);

// Where the coder stands: the element's index within its level (fields of a part or a
// group, items of an array), the field number of the entry, and the indexes of the
// enclosing levels, outermost first.
struct IO_ElementContext {
  std::uint32_t index = 0;
  std::uint32_t field = 0;
  std::vector<std::uint32_t> stack;
};

class IO_Part {
 public:
  explicit IO_Part(IO_PartTable table) : table_(table) {}
  virtual ~IO_Part() = default;
  IO_Part(const IO_Part&) = default;
  IO_Part& operator=(const IO_Part&) = default;

  IO_PartTable Table() const { return table_; }

 private:
  IO_PartTable table_;
};

// An ordered list of parts, not owned.
template <class PartT>
class IO_PartContainer {
 public:
  void AddPart(PartT& part) { parts_.push_back(&part); }
  std::span<PartT* const> Parts() const { return parts_; }

 protected:
  ~IO_PartContainer() = default;

 private:
  std::vector<PartT*> parts_;
};

}  // namespace pagora
