// One teletext page (or one subpage of a page set) as the packets that make it up:
// rows 0 to 25, the extension packets X/26, X/27 and X/28 by designation code, the
// header control bytes and the magazine. A TTXPacketPage is a handle on a reference-
// counted TTXPageData block: copying a handle shares the block (no allocation) and
// every modifying operation first makes the block private (copy on write).
//
// Threads: one handle is used by one thread at a time; handles on the same block may
// live on different threads (the count is atomic). Const reads and the two packet
// iterators never modify or copy a block, so the transmission thread can walk a page
// that an editorial copy shares.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "teletext/ttx_packet.h"

namespace pagora {

inline constexpr int kPageRowCount = 26;       // rows 0 to 25 of a page
inline constexpr int kFirstExtensionRow = 26;  // X/26, X/27, X/28
inline constexpr int kLastExtensionRow = 28;
inline constexpr int kDesignationCodeCount = 16;
inline constexpr int kExtensionPacketCount = 48;
inline constexpr int kPresenceBitCount = kPageRowCount + kExtensionPacketCount;  // 74
inline constexpr int kPageLinkCount = 6;

// How the row bytes of a page are held.
enum class ParityState : std::uint32_t {
  kOddParity = 0,    // every row byte carries odd parity
  kSevenBit = 1,     // bit 7 cleared
  kAsDelivered = 2,  // kept exactly as delivered (8-bit data)
};

// 40 blanks: what a read of an absent packet yields.
extern const PacketData kBlankPacket;

// Presence-bit index of a packet: r for rows 0..25, 26 + (row - 26) * 16 + code for
// X/26..X/28; -1 for anything else.
int PresenceIndex(int row, int designation_code);

// The shared page block. Only TTXPacketPage creates, copies and frees it.
class TTXPageData {
 public:
  constexpr TTXPageData() = default;
  TTXPageData(const TTXPageData& other);  // deep copy, count 1
  TTXPageData& operator=(const TTXPageData&) = delete;

 private:
  friend class TTXPacketPage;

  std::atomic<std::uint32_t> refs_{1};
  std::array<PacketData, kPageRowCount> rows_{};
  // Present extension packets own a buffer; an absent one has none.
  std::array<std::unique_ptr<PacketData>, kExtensionPacketCount> extensions_{};
  ControlBlock control_{};
  std::uint8_t magazine_ = 1;
  ParityState parity_ = ParityState::kSevenBit;
  std::bitset<kPresenceBitCount> present_{};
};

class TTXPacketPage {
 public:
  // An empty page: magazine 1, page 00, subcode 0, no packets, parity state 1.
  // Shares a process-wide empty block until it is first modified: no allocation.
  TTXPacketPage();
  TTXPacketPage(const TTXPacketPage& other);  // shares the block
  TTXPacketPage& operator=(const TTXPacketPage& other);
  virtual ~TTXPacketPage();

  // Shares the other page's block.
  virtual void Assign(const TTXPacketPage& other);
  // Back to an empty page: in place when the block is not shared, else by dropping it.
  virtual void Clear();

  // Addressing. PageNumber() carries kPageNumberDecodeError when units or tens fail.
  std::uint32_t PageNumber() const;
  // Sets magazine (0x800 gives 8), tens and units; false (no change) when the magazine
  // digit is 0 or above 8.
  bool SetPageNumber(std::uint32_t page_number);
  int Magazine() const;
  bool SetMagazine(int magazine);  // 1..8
  std::uint16_t Subcode() const;
  void SetSubcode(std::uint16_t subcode);
  std::uint8_t ControlBits() const;
  void SetControlBits(std::uint8_t word);
  bool Bit(ControlBit bit) const;
  void SetBit(ControlBit bit, bool on);
  std::uint8_t NationalOption() const;
  void SetNationalOption(std::uint8_t option);
  const ControlBlock& Control() const;
  void SetControl(const ControlBlock& control);
  ParityState Parity() const;
  void SetParity(ParityState state);

  // Packets. Rows 0..25 ignore the designation code; rows 26..28 use codes 0..15.
  bool IsPacketPresent(int row, int designation_code = 0) const;
  // The 40 bytes of a packet; an absent (or out of range) packet reads as kBlankPacket.
  // Never modifies or unshares the block.
  std::span<const std::uint8_t, kPacketDataSize> Packet(int row, int designation_code = 0) const;
  // Rows 0..25 are copied in; for rows 26..28 the first byte must decode as a designation
  // code (0..15), else false and nothing changes. The packet becomes present.
  bool SetPacket(int row, std::span<const std::uint8_t, kPacketDataSize> bytes);
  // Rows 0..25; an absent row is first filled with blanks and becomes present. Text
  // beyond column 39 is cut off. False for a row or column out of range.
  bool SetChar(int row, int column, std::uint8_t byte);
  bool SetText(int row, int column, std::span<const std::uint8_t> bytes);
  bool SetText(int row, int column, std::string_view text);
  void DeletePacket(int row, int designation_code = 0);
  // True when the row (0..25) is present and holds a byte that, bit 7 removed, is 27,
  // 29 or 33..127.
  bool RowHasVisibleContent(int row) const;
  int PresentPacketCount() const;
  const std::bitset<kPresenceBitCount>& PresenceSet() const;

  // All 26 rows: bit 7 cleared (parity state 1), or odd parity added (parity state 0).
  void StripParity();
  void AddOddParity();

  // Packet X/27/0.
  bool HasX270() const;          // present with designation code 0
  bool LinkControlFlag() const;  // decoded byte 37 has bit 3 set
  // Links 0..5 (6 bytes each from byte 1). Get fails when X/27/0 is absent, the index
  // is out of range or a byte fails to decode. Set creates X/27/0 when absent.
  bool GetLink(int index, PageLink& link) const;
  bool SetLink(int index, const PageLink& link);
  // With X/27/0 present and its link control flag set, XORs every link's magazine bits
  // with the page's own magazine (8 taken as 0). Its own inverse. A link that fails to
  // decode is left as it is.
  void ConvertRelativeMagazines();

  // Time placeholders: 0x9B, a sign ("W"/"+" plus, "E"/"-" minus) and two digits 00..24
  // counting half hours. True when parity state is 0 and a present row 1..24 holds 0x9B.
  bool HasTimePlaceholder() const;
  // Replaces each placeholder at columns 0..35 of present rows 1..24 by the UTC time of
  // day (from Clock::Now()) shifted by its offset, "HH:MM" with odd parity, or "??:??".
  void FillTimePlaceholders();
  // The same for a given UTC time of day in minutes (0..1439).
  void FillTimePlaceholders(int utc_minute_of_day);
  // The same for one row's 40 bytes, in place (the transmission fills the copy it sends,
  // so that a shared page is never made private on the generator thread).
  static void FillTimePlaceholdersInRow(std::span<std::uint8_t, kPacketDataSize> row,
                                        int utc_minute_of_day);

  // Same magazine, control block, parity state, presence set and present packets.
  bool ContentEquals(const TTXPacketPage& other) const;
  bool SharesDataWith(const TTXPacketPage& other) const { return data_ == other.data_; }
  std::uint32_t UseCount() const { return data_->refs_.load(std::memory_order_relaxed); }

 private:
  static void Release(TTXPageData* data);
  TTXPageData& Mutable();             // makes the block private
  std::uint8_t* MutableRow(int row);  // private block, row present (blank filled if new)

  TTXPageData* data_;
};

// Walks a page in transmission order: header, X/27/0..15, X/28/0..15, X/26/0..15, rows
// 1..24, row 25. Absent rows 1..24 are sent as blanks, other absent packets are
// skipped; with the row-adaptive switch on and the page's row-adaptive attribute set,
// every absent packet is skipped. Read-only: never allocates or unshares.
class PagePacketIterator {
 public:
  static constexpr int kEndPosition = 1 + kExtensionPacketCount + 24 + 1;  // 74

  PagePacketIterator() = default;
  PagePacketIterator(const PagePacketIterator& other) { *this = other; }
  PagePacketIterator& operator=(const PagePacketIterator& other) {
    page_ = other.page_;
    position_ = other.position_;
    page_row_adaptive_ = other.page_row_adaptive_;
    SetRowAdaptive(other.RowAdaptive());
    return *this;
  }

  // Positions on the header (position 0) of page; the page must outlive the walk.
  void Reset(const TTXPacketPage& page, bool page_row_adaptive);
  void Reset(const TTXPacketPage&&, bool) = delete;  // would dangle
  // Steps to the next packet to send; false at the end (also without a page).
  bool Next();
  bool AtEnd() const { return page_ == nullptr || position_ >= kEndPosition; }
  int Position() const { return position_; }
  int Row() const;
  int DesignationCode() const;
  std::span<const std::uint8_t, kPacketDataSize> Bytes() const;

  void SetRowAdaptive(bool on) { row_adaptive_.store(on, std::memory_order_relaxed); }
  bool RowAdaptive() const { return row_adaptive_.load(std::memory_order_relaxed); }

 private:
  const TTXPacketPage* page_ = nullptr;
  int position_ = kEndPosition;
  bool page_row_adaptive_ = false;
  // A setting the main thread may write while the generator thread walks.
  std::atomic<bool> row_adaptive_{false};
};

// Walks the present packets of a page in presence-bit order (rows 0..25, X/26/0-15,
// X/27/0-15, X/28/0-15), forwards and backwards. Read-only.
class SeqPacketIterator {
 public:
  SeqPacketIterator() = default;
  explicit SeqPacketIterator(const TTXPacketPage& page) { Reset(page); }
  explicit SeqPacketIterator(const TTXPacketPage&&) = delete;  // would dangle

  // Positions before the first packet; Next() then gives the first, Prev() the last.
  void Reset(const TTXPacketPage& page);
  void Reset(const TTXPacketPage&&) = delete;
  bool First();
  bool Last();
  bool Next();
  bool Prev();
  bool Valid() const { return page_ != nullptr && index_ >= 0 && index_ < kPresenceBitCount; }
  // True when no present packet follows the current one.
  bool IsLast() const;
  int Row() const;
  int DesignationCode() const;
  std::span<const std::uint8_t, kPacketDataSize> Bytes() const;

 private:
  const TTXPacketPage* page_ = nullptr;
  int index_ = -1;  // presence-bit index; -1 before the first, kPresenceBitCount after the last
};

}  // namespace pagora
