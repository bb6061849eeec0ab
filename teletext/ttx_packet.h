// The 42-byte teletext packet and the addressing carried in it: the magazine and row
// address (MRAG), the eight header control bytes with page number, subcode and control
// bits, and the page links of packet X/27/0. Pure values and functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pagora {

inline constexpr std::size_t kPacketSize = 42;      // MRAG + data, as in one VBI line
inline constexpr std::size_t kPacketDataSize = 40;  // data bytes after the MRAG
inline constexpr std::size_t kControlByteCount = 8;
inline constexpr std::size_t kHeaderTextSize = 32;  // header characters after the control bytes
inline constexpr std::size_t kPageLinkSize = 6;

using PacketData = std::array<std::uint8_t, kPacketDataSize>;

// Magazine and row of a packet into its two Hamming-coded address bytes. Magazine 8 is
// sent as 0. False for magazine 0 or above 8 and rows of 32 or more (out untouched).
bool EncodeMrag(int magazine, int row, std::span<std::uint8_t, 2> out);
// False when either byte does not decode; a coded magazine 0 reads as 8.
bool DecodeMrag(std::span<const std::uint8_t, 2> in, int& magazine, int& row);

struct TTXPacket {
  std::array<std::uint8_t, kPacketSize> bytes{};

  std::span<std::uint8_t, 2> Address() {
    return std::span<std::uint8_t, kPacketSize>(bytes).first<2>();
  }
  std::span<const std::uint8_t, 2> Address() const {
    return std::span<const std::uint8_t, kPacketSize>(bytes).first<2>();
  }
  std::span<std::uint8_t, kPacketDataSize> Data() {
    return std::span<std::uint8_t, kPacketSize>(bytes).last<kPacketDataSize>();
  }
  std::span<const std::uint8_t, kPacketDataSize> Data() const {
    return std::span<const std::uint8_t, kPacketSize>(bytes).last<kPacketDataSize>();
  }
  bool SetAddress(int magazine, int row) { return EncodeMrag(magazine, row, Address()); }
  bool GetAddress(int& magazine, int& row) const { return DecodeMrag(Address(), magazine, row); }
};

// The control bits C4 to C11; the value is the bit's position in the control-bit word.
enum class ControlBit : unsigned {
  kErasePage = 0,            // C4
  kNewsflash = 1,            // C5
  kSubtitle = 2,             // C6
  kSuppressHeader = 3,       // C7
  kUpdateIndicator = 4,      // C8
  kInterruptedSequence = 5,  // C9
  kInhibitDisplay = 6,       // C10
  kMagazineSerial = 7,       // C11
};

constexpr std::uint8_t ControlBitMask(ControlBit bit) {
  return static_cast<std::uint8_t>(1u << static_cast<unsigned>(bit));
}

// Set bit in PageNumber() results when the units or tens byte does not decode.
inline constexpr std::uint32_t kPageNumberDecodeError = 0x10000;

// The eight header control bytes of a page, each Hamming 8/4 coded: units, tens,
// S1, S2+C4, S3, S4+C5+C6, C7-C10, C11+national option. A byte that fails to decode
// reads as 0 in every value but the page byte (see PageByte).
class ControlBlock {
 public:
  // Eight coded zeros: page 00, subcode 0, all control bits clear.
  constexpr ControlBlock() { bytes.fill(kZeroCode); }

  // tens << 4 | units; kPageNumberDecodeError is added when either byte fails.
  std::uint32_t PageByte() const;
  void SetPageByte(std::uint8_t page_byte);
  // magazine << 8 | page byte, with kPageNumberDecodeError as in PageByte.
  std::uint32_t PageNumber(int magazine) const {
    return (static_cast<std::uint32_t>(magazine) << 8) + PageByte();
  }

  // S1 | S2 << 4 | S3 << 8 | S4 << 12 (13 bits); writing keeps C4, C5 and C6.
  std::uint16_t Subcode() const;
  void SetSubcode(std::uint16_t subcode);

  // Bit 0 C4 ... bit 7 C11; writing touches exactly these bits.
  std::uint8_t ControlBits() const;
  void SetControlBits(std::uint8_t word);
  bool Bit(ControlBit bit) const { return (ControlBits() & ControlBitMask(bit)) != 0; }
  void SetBit(ControlBit bit, bool on);

  // C12-C14 as a value 0..7.
  std::uint8_t NationalOption() const;
  void SetNationalOption(std::uint8_t option);

  bool operator==(const ControlBlock&) const = default;

  std::array<std::uint8_t, kControlByteCount> bytes{};

 private:
  static constexpr std::uint8_t kZeroCode = 0x15;
  unsigned Nibble(std::size_t index) const;
  void SetNibble(std::size_t index, unsigned value);
};

// A page link of packet X/27/0. page carries the (relative) magazine in bits 8-10;
// decoding gives magazine 8 (0x800) when those bits are all zero.
struct PageLink {
  std::uint32_t page = 0;
  std::uint16_t subcode = 0;
  bool operator==(const PageLink&) const = default;
};

// Writes the six coded bytes: units, tens, subcode bits 0-3, bits 4-6 with magazine
// bit 0, bits 8-11, bits 12-13 with magazine bits 1-2. Subcode bit 7 is not carried.
void EncodePageLink(const PageLink& link, std::span<std::uint8_t, kPageLinkSize> out);
// False (link untouched) when any of the six bytes fails to decode.
bool DecodePageLink(std::span<const std::uint8_t, kPageLinkSize> in, PageLink& link);

// Page numbers the carousel stores: 100 to 8FE with a page byte other than FF.
constexpr bool IsValidCarrouselPageNumber(std::uint32_t page) {
  return page >= 0x100 && page <= 0x8FE && (page & 0xFF) != 0xFF;
}

}  // namespace pagora
