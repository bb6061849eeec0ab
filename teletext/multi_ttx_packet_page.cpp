#include "teletext/multi_ttx_packet_page.h"

#include <algorithm>

namespace pagora {

MultiTTXPacketPage::~MultiTTXPacketPage() = default;

void MultiTTXPacketPage::Assign(const MultiTTXPacketPage& other) {
  if (&other == this) return;
  Clear();
  for (const auto& subpage : other.subpages_) Append(*subpage);
}

void MultiTTXPacketPage::Clear() {
  subpages_.clear();
}

TTXPacketPage& MultiTTXPacketPage::Append(const TTXPacketPage& page) {
  return Insert(subpages_.size(), page);
}

TTXPacketPage& MultiTTXPacketPage::Insert(std::size_t index, const TTXPacketPage& page) {
  return Adopt(index, std::make_unique<TTXPacketPage>(page));
}

std::unique_ptr<TTXPacketPage> MultiTTXPacketPage::CreateSubpage() const {
  return std::make_unique<TTXPacketPage>();
}

TTXPacketPage& MultiTTXPacketPage::Adopt(std::size_t index,
                                         std::unique_ptr<TTXPacketPage> subpage) {
  index = std::min(index, subpages_.size());
  const auto it =
      subpages_.insert(subpages_.begin() + static_cast<std::ptrdiff_t>(index), std::move(subpage));
  return **it;
}

bool MultiTTXPacketPage::Remove(std::size_t index) {
  if (index >= subpages_.size()) return false;
  subpages_.erase(subpages_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

std::uint32_t MultiTTXPacketPage::PageNumber() const {
  if (subpages_.empty()) return 0;
  const std::uint32_t first = subpages_.front()->PageNumber();
  for (const auto& subpage : subpages_) {
    if (subpage->PageNumber() != first) return 0;
  }
  return first;
}

bool MultiTTXPacketPage::SetPageNumber(std::uint32_t page_number) {
  for (const auto& subpage : subpages_) {
    if (!subpage->SetPageNumber(page_number)) return false;
  }
  return true;
}

std::uint16_t MultiTTXPacketPage::NextDecimalSubcode(std::uint16_t subcode) {
  // Each digit counts in decimal within its header field: S1 0-9, S2 0-7 (3 bits), S3
  // 0-9, S4 0-3 (2 bits). 0x80 to 0x99 would need subcode bit 7, which no header carries.
  unsigned next = subcode + 1u;
  if ((next & 0x000Fu) == 0x000Au) next += 0x0006u;  // 0x0A -> 0x10
  if ((next & 0x00F0u) == 0x0080u) next += 0x0080u;  // 0x80 -> 0x100
  if ((next & 0x0F00u) == 0x0A00u) next += 0x0600u;  // 0xA00 -> 0x1000
  // Past 0x3979 the header has no room: the numbering starts again at 1.
  if (next > kLastDecimalSubcode) next = 1;
  return static_cast<std::uint16_t>(next);
}

void MultiTTXPacketPage::NumberSubpages() {
  if (subpages_.size() == 1) {
    subpages_.front()->SetSubcode(0);
    return;
  }
  std::uint16_t subcode = 0;
  for (const auto& subpage : subpages_) {
    subcode = NextDecimalSubcode(subcode);
    subpage->SetSubcode(subcode);
  }
}

}  // namespace pagora
