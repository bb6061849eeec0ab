// A cursor over one part's descriptor table for the parts collectors: the entry under
// the cursor, the element context, and the stack of open groups, arrays and embedded
// objects. It calls the part collector's setters and Begin/End operations and moves the
// cursor the way both wire formats need. Decoding thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transport/io_object_collector.h"
#include "transport/io_part.h"

namespace pagora {

class IO_TableWalker {
 public:
  enum class Result {
    Ok,        // the value was stored
    Mismatch,  // the entry under the cursor is not of that kind
    Refused,   // the part collector refused the value
  };

  explicit IO_TableWalker(IO_PartTable table) : table_(table) {}

  bool AtEnd() const { return cursor_ >= table_.size(); }
  // The entry under the cursor; only when !AtEnd().
  const IO_PartDescriptor& Entry() const { return table_[cursor_]; }
  // The context with the field number of the entry under the cursor.
  const IO_ElementContext& ContextForEntry();

  // Hands a value to the entry under the cursor and, when stored, moves past it.
  Result SetInteger(IO_PartCollector& part, std::int64_t value);
  Result SetString(IO_PartCollector& part, std::span<const std::uint8_t> bytes);

  // Opens the StructBegin or Array under the cursor (BeginStruct / BeginArray).
  void OpenGroupOrArray(IO_PartCollector& part);
  // Marks the Object under the cursor as being filled by an embedded collector.
  void OpenObject();

  bool HasOpen() const { return !open_.empty(); }
  PartKind InnermostKind() const { return table_[open_.back()].kind; }
  // The cursor stands on the StructEnd of the innermost open group.
  bool AtGroupEnd() const;
  // Closes the innermost open entry (EndStruct / EndArray; nothing for an Object) and
  // moves past it as one element of the enclosing level.
  void CloseInnermost(IO_PartCollector& part);

 private:
  // The element under the cursor is done: next element, or back to the element
  // description when the innermost open entry is an Array.
  void Advance();

  IO_PartTable table_;
  std::size_t cursor_ = 0;
  IO_ElementContext ctx_;
  std::vector<std::size_t> open_;  // table positions of the open entries
};

}  // namespace pagora
