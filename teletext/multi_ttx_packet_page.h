// A page set: the ordered subpages of one page number, each an owned page object.
// A set is used by one thread at a time; its subpages share their data blocks with
// the pages they were made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "teletext/ttx_packet_page.h"

namespace pagora {

// The most subpages one set holds: receivers tell the subpages of a set apart only by
// the 13-bit subcode. The carousel and every decoder of sets keep to it.
inline constexpr std::size_t kMaxSubpagesPerSet = 8192;

class MultiTTXPacketPage {
 public:
  MultiTTXPacketPage() = default;
  // Sets are copied explicitly (Assign, or the timing copy of the derived sets).
  MultiTTXPacketPage(const MultiTTXPacketPage&) = delete;
  MultiTTXPacketPage& operator=(const MultiTTXPacketPage&) = delete;
  virtual ~MultiTTXPacketPage();

  // Clears the set, then appends each subpage of the other set through Append.
  virtual void Assign(const MultiTTXPacketPage& other);
  // Deletes all subpages.
  virtual void Clear();
  // A new subpage sharing page's data block, at the end or at index (clamped to Count()).
  virtual TTXPacketPage& Append(const TTXPacketPage& page);
  virtual TTXPacketPage& Insert(std::size_t index, const TTXPacketPage& page);
  // A new empty page object of the set's subpage type (not added to the set).
  virtual std::unique_ptr<TTXPacketPage> CreateSubpage() const;

  std::size_t Count() const { return subpages_.size(); }
  bool Empty() const { return subpages_.empty(); }
  TTXPacketPage& Subpage(std::size_t index) { return *subpages_[index]; }
  const TTXPacketPage& Subpage(std::size_t index) const { return *subpages_[index]; }
  // Deletes one subpage; false when index is out of range.
  bool Remove(std::size_t index);

  // The page number of the first subpage when all subpages have the same one; 0 when
  // they differ or the set is empty.
  std::uint32_t PageNumber() const;
  // Sets the page number on every subpage; false when it is not a page number.
  bool SetPageNumber(std::uint32_t page_number);
  // The highest subcode of the numbering; a set of more subpages repeats subcodes.
  static constexpr std::uint16_t kLastDecimalSubcode = 0x3979;
  // One subpage gets subcode 0; more get 1..9, 0x10..0x19, ... 0x79, 0x100, ... 0x179,
  // 0x200, ... 0x979, 0x1000, ... 0x3979, then 1 again: 3199 distinct subcodes.
  void NumberSubpages();
  // The subcode NumberSubpages gives after the one given: decimal digits in hex, the
  // tens digit only up to 7.
  static std::uint16_t NextDecimalSubcode(std::uint16_t subcode);

 protected:
  // Adds a subpage object made by a derived set.
  TTXPacketPage& Adopt(std::size_t index, std::unique_ptr<TTXPacketPage> subpage);

  std::vector<std::unique_ptr<TTXPacketPage>> subpages_;
};

}  // namespace pagora
