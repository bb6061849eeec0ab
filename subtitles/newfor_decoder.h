// Cuts the byte stream of a Newfor link (a subtitling workstation's serial line or TCP
// connection) into its five messages and checks each one. Pure: bytes in, messages and
// refusals out, no I/O; the link answers each with ACK or NAK.
//
// A message starts with its control byte (odd parity: 0x0E set page, 0x8F set buffer,
// 0x10 display, 0x98 clear, 0x9B set channel); Hamming 8/4 bytes and, in a buffer row,
// 40 data bytes with odd parity follow. Bytes between messages that start none are
// counted and skipped. A message left incomplete for kMessageGapMs is refused, so that a
// lost byte costs one message and not the link.
//
// One link's thread (the main thread); time from the tick count given to Feed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pagora {

inline constexpr std::uint8_t kNewforAck = 0x06;
inline constexpr std::uint8_t kNewforNak = 0x15;
inline constexpr std::uint8_t kNewforSetPage = 0x0E;
inline constexpr std::uint8_t kNewforSetBuffer = 0x8F;
inline constexpr std::uint8_t kNewforDisplay = 0x10;
inline constexpr std::uint8_t kNewforClear = 0x98;
inline constexpr std::uint8_t kNewforSetChannel = 0x9B;

inline constexpr int kNewforRowBytes = 40;
inline constexpr int kNewforMaxRows = 7;

struct NewforRow {
  std::uint8_t row = 0;  // 1..24
  std::array<std::uint8_t, kNewforRowBytes> data{};  // as it goes on air (odd parity)
};

struct NewforMessage {
  enum class Kind {
    kSetPage,        // page: 0x100..0x8FF (magazine 8 as 0x800)
    kSetLanguage,    // magazine 0: national option 0..7 in `language`
    kEndSubtitling,  // magazine 9, page 99
    kSetBuffer,      // rows[0..row_count), clear_before
    kDisplay,
    kClear,
    kSetChannel,  // channel 1..4
  };
  Kind kind = Kind::kDisplay;
  std::uint32_t page = 0;
  std::uint8_t language = 0;
  std::uint8_t channel = 1;
  bool clear_before = false;
  std::uint8_t row_count = 0;
  std::array<NewforRow, kNewforMaxRows> rows{};
};

// Why a message was refused (NAKed).
enum class NewforRefusal {
  kBadHamming,    // a Hamming 8/4 byte that does not decode
  kBadParity,     // a data byte with even parity
  kBadRowNumber,  // a buffer row outside 1..24
  kBadRowCount,   // a buffer of 0 or more than 7 rows
  kBadMagazine,   // set page: magazine beyond 9, or 9 with another page than 99
  kBadChannel,    // set channel: not 1..4
  kIncomplete,    // the rest of the message did not come within kMessageGapMs
};
std::string_view NewforRefusalText(NewforRefusal refusal);

struct NewforResult {
  bool accepted = false;
  NewforMessage message;                             // when accepted
  NewforRefusal refusal = NewforRefusal::kBadHamming;  // when not
  std::uint8_t control = 0;                          // the message's control byte
};

class NewforDecoder {
 public:
  static constexpr std::uint32_t kMessageGapMs = 1000;

  // Takes the bytes received at tick count `now`; appends one result per message ended
  // by them (accepted or refused), in order.
  void Feed(std::span<const std::uint8_t> bytes, std::uint32_t now,
            std::vector<NewforResult>& results);
  // A partial message older than kMessageGapMs at `now` is refused into `results`.
  void Expire(std::uint32_t now, std::vector<NewforResult>& results);
  // Drops a partial message (the connection ended).
  void Reset();

  // Bytes skipped because they started no message, since the start.
  std::uint64_t StrayBytes() const { return stray_bytes_; }
  bool InMessage() const { return !pending_.empty(); }

 private:
  // Bytes the message that starts with `control` has in all, once its first bytes
  // (`pending_`) are known; 0 while that is not known yet.
  std::size_t ExpectedLength() const;
  NewforResult Decode() const;

  std::vector<std::uint8_t> pending_;
  std::uint32_t last_byte_ = 0;
  std::uint64_t stray_bytes_ = 0;
};

}  // namespace pagora
