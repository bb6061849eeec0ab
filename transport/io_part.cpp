#include "transport/io_part.h"

namespace pagora {

std::size_t IO_ElementLast(IO_PartTable table, std::size_t pos) {
  if (pos >= table.size()) return table.size();
  switch (table[pos].kind) {
    case PartKind::StructBegin: {
      std::size_t p = pos + 1;
      while (p < table.size() && table[p].kind != PartKind::StructEnd) {
        p = IO_ElementLast(table, p);
        if (p >= table.size()) return table.size();
        ++p;
      }
      if (p >= table.size() || table[p].field != table[pos].field) return table.size();
      return p;
    }
    case PartKind::Array:
      return IO_ElementLast(table, pos + 1);
    case PartKind::StructEnd:
      return table.size();
    default:
      return static_cast<std::uint32_t>(table[pos].kind) <=
                     static_cast<std::uint32_t>(PartKind::Object)
                 ? pos
                 : table.size();
  }
}

bool IO_IsValidTable(IO_PartTable table) {
  std::size_t pos = 0;
  while (pos < table.size()) {
    const std::size_t last = IO_ElementLast(table, pos);
    if (last >= table.size()) return false;
    pos = last + 1;
  }
  return true;
}

}  // namespace pagora
