#include "messages/message_catalogue.h"

#include <algorithm>

namespace pagora {

const MessageInfo* MessageCatalogue::Find(std::uint32_t id) {
  const auto all = Messages();
  const auto it = std::lower_bound(all.begin(), all.end(), id,
                                   [](const MessageInfo& m, std::uint32_t v) { return m.id < v; });
  return it != all.end() && it->id == id ? &*it : nullptr;
}

const CategoryInfo* MessageCatalogue::FindCategory(std::uint16_t category) {
  for (const auto& c : Categories()) {
    if (c.category == category) return &c;
  }
  return nullptr;
}

}  // namespace pagora
