// The inserter card's driver requests: codes, exact buffer sizes, driver result
// numbers and bit layouts. Shared by the card object that issues the requests and by
// the virtual inserter card that answers them, so both sides agree byte for byte.
// Every buffer is a sequence of 32-bit little-endian words unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pagora::driver {

// Request codes.
inline constexpr std::uint32_t kGetVersion = 0x80002000;
inline constexpr std::uint32_t kOpenCard = 0x80002004;
inline constexpr std::uint32_t kWriteConfiguration = 0x8000200C;
inline constexpr std::uint32_t kReadConfiguration = 0x80002010;
inline constexpr std::uint32_t kStartInserting = 0x80002014;
inline constexpr std::uint32_t kStopInserting = 0x80002018;
inline constexpr std::uint32_t kWriteField = 0x8000201C;
inline constexpr std::uint32_t kReadStatus = 0x80002020;
inline constexpr std::uint32_t kI2CRead = 0x80002024;
inline constexpr std::uint32_t kI2CWrite = 0x80002028;

// Input sizes.
inline constexpr std::size_t kGetVersionIn = 4;  // the value 255
inline constexpr std::size_t kOpenCardIn = 4;    // card index
inline constexpr std::size_t kWriteConfigurationIn = 28;
inline constexpr std::size_t kI2CReadIn = 8;     // chip address, length
inline constexpr std::size_t kI2CWriteIn = 264;  // chip address, length, 256 data bytes
inline constexpr std::size_t kSlotSize = 45;
inline constexpr std::size_t kMaxSlots = 18;
inline constexpr std::size_t kWriteFieldIn = 8 + kMaxSlots * kSlotSize;  // 818

// Output sizes.
inline constexpr std::size_t kGetVersionOut = 265;  // result, version, 257-byte text
inline constexpr std::size_t kOpenCardOut = 20;     // result, capabilities, second word, 8 unused
inline constexpr std::size_t kResultOut = 4;
inline constexpr std::size_t kReadConfigurationOut = 32;  // result, 7 configuration words
inline constexpr std::size_t kReadStatusOut = 20;         // the status block
inline constexpr std::size_t kI2COut = 260;               // result, 256 data bytes
inline constexpr std::size_t kI2CMaxLength = 256;

// Driver results (first word of every output).
inline constexpr std::uint32_t kResultOk = 0;
inline constexpr std::uint32_t kResultParameter = 1;
inline constexpr std::uint32_t kResultNotAvailable = 2;
inline constexpr std::uint32_t kResultNotPresent = 3;
inline constexpr std::uint32_t kResultInUse = 4;
inline constexpr std::uint32_t kResultIrqAllocation = 5;
inline constexpr std::uint32_t kResultTimeout = 6;
inline constexpr std::uint32_t kResultNoAcknowledge = 7;
inline constexpr std::uint32_t kResultBusy = 8;
inline constexpr std::uint32_t kResultHardware = 9;

// Capability bits of the open answer.
inline constexpr std::uint32_t kCapStandardMask = 0x7;  // 1 or 2: NTSC, otherwise PAL
inline constexpr std::uint32_t kCapInternalGenerator = 1u << 3;
inline constexpr std::uint32_t kCapReportsBypass = 1u << 4;
inline constexpr std::uint32_t kCapDetectsExternalVideo = 1u << 5;

// Status bits (low byte of the status word).
inline constexpr std::uint32_t kStatusInSync = 1u << 0;
inline constexpr std::uint32_t kStatusSyncLost = 1u << 1;
inline constexpr std::uint32_t kStatusUnderflow = 1u << 2;
inline constexpr std::uint32_t kStatusNextFieldFirst = 1u << 3;
inline constexpr std::uint32_t kStatusBypassing = 1u << 5;
inline constexpr std::uint32_t kStatusExternalVideo = 1u << 6;

// Control word bits.
inline constexpr std::uint32_t kControlBit0 = 1u << 0;
inline constexpr std::uint32_t kControlInternalVideo = 1u << 1;
inline constexpr std::uint32_t kControlModeMask = 0xC;  // 0 inserter, 8 shaped, 4 unshaped
inline constexpr std::uint32_t kControlBypass = 1u << 4;

// Configuration words, in request order.
enum ConfigWord : std::size_t {
  kControl = 0,
  kInsertFirst,
  kInsertSecond,
  kAuxFirst,
  kAuxSecond,
  kBlankFirst,
  kBlankSecond,
  kConfigWords
};

// Line masks: first field bit n = line 6 + n (6..22), second field bit n = line 318 + n
// (318..335).
inline constexpr std::uint32_t kFirstFieldMaskLimit = 0x1FFFF;
inline constexpr std::uint32_t kSecondFieldMaskLimit = 0x3FFFF;
inline constexpr unsigned kFirstFieldBaseLine = 6;
inline constexpr unsigned kSecondFieldBaseLine = 318;

// The video encoder on the card's I2C bus.
inline constexpr std::uint8_t kEncoderChipAddress = 0x8A;
inline constexpr std::uint8_t kEncoderFirstRegister = 0xA6;
inline constexpr std::size_t kEncoderRegisters = 37;  // 0xA6, 0xA8, ... 0xEE

inline std::uint32_t GetWord(std::span<const std::uint8_t> bytes, std::size_t index) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    v |= std::uint32_t{bytes[index * 4 + i]} << (8 * i);
  }
  return v;
}

inline void PutWord(std::span<std::uint8_t> bytes, std::size_t index, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[index * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace pagora::driver
