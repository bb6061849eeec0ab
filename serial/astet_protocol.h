// The link layer of an ASTET serial link to an editing terminal. Every command line,
// result line and page row travels as one 43-byte frame (start byte, row byte, 40 data
// bytes, checksum) with odd parity where the frame is in parity mode; each frame is
// acknowledged (ACK) or rejected (NAK, and sent again, at most ten times). The link is
// half-duplex: one side sends a frame and waits for the other's answer. A reply timer
// (8001 ms) guards each frame that expects an answer and a frame timer (1001 ms) each
// frame being received, both on the injectable clock.
//
// What arrives goes to the owner (the ASTET server) through AstetNotify. A link error
// ends the exchange it broke: the protocol is idle, with no page being sent or
// received, before the owner hears of it, so the owner may answer at once. Main thread
// only: everything happens in Poll and the send calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/timer.h"
#include "teletext/ttx_packet_page.h"

namespace pagora {

class Serial;

inline constexpr std::size_t kAstetFrameSize = 43;
using AstetFrame = std::array<std::uint8_t, kAstetFrameSize>;

// Control bytes without parity.
inline constexpr std::uint8_t kAstetAck = 0x06;
inline constexpr std::uint8_t kAstetNak = 0x15;
inline constexpr std::uint8_t kAstetRowStart = 0x0E;
inline constexpr std::uint8_t kAstetLastRowStart = 0x1F;
inline constexpr std::uint8_t kAstetTextStart = 0x0F;
inline constexpr std::uint8_t kAstetTextRow = 24;
inline constexpr std::uint8_t kAstetRawFlag = 0x20;

// The communication error codes of a link (their texts: access/comm_error_text.h).
enum AstetErrorCode : int {
  kAstetOk = 0,
  kAstetBusy = 1,
  kAstetNoPage = 2,
  kAstetNotSupported = 3,
  kAstetCouldNotLogOn = 4,
  kAstetCouldNotLogOff = 5,
  kAstetNotLoggedOn = 6,
  kAstetCouldNotWrite = 7,
  kAstetCouldNotRead = 8,
  kAstetCouldNotInclude = 9,
  kAstetCouldNotExclude = 10,
  kAstetCouldNotDelete = 11,
  kAstetReplyTimeout = 12,
  kAstetNoPort = 1000,
  kAstetTooManyNaks = 1001,
  kAstetSyncError = 1002,
  kAstetBadRow0 = 2000,
  kAstetFrameTimeout = 2001,
  kAstetParityFailed = 2002,
  kAstetBadPacket = 2003,
  kAstetInvalidRow = 2004,
};

// True when a frame with this start byte and row byte (both without parity) carries
// 7-bit data with odd parity: text frames, and rows 0 to 24 without the raw flag.
constexpr bool AstetParityMode(std::uint8_t start, std::uint8_t row_byte) {
  return start == kAstetTextStart || row_byte <= kAstetTextRow;
}
// The text frame of a line: its first 40 characters, padded with blanks.
AstetFrame MakeAstetTextFrame(std::string_view text);
// A row frame of 40 packet bytes.
AstetFrame MakeAstetRowFrame(bool last, std::uint8_t row_byte,
                             std::span<const std::uint8_t, kPacketDataSize> bytes);

class AstetProtocol {
 public:
  enum class State { kNoPort = 0, kIdle = 1, kWaiting = 2, kReceiving = 3 };
  enum class Phase { kNothing = 0, kText = 1, kRow = 2, kLastRow = 3, kAck = 4, kNak = 5 };

  static constexpr std::uint32_t kReplyTimeout = 8001;  // ms
  static constexpr std::uint32_t kFrameTimeout = 1001;  // ms
  static constexpr int kMaxNaks = 10;

  class AstetNotify {
   public:
    virtual ~AstetNotify() = default;
    virtual void PageReceived(const TTXPacketPage& page) = 0;
    virtual void TextReceived(const std::string& text) = 0;
    virtual void LinkError(int code) = 0;
    virtual void LinkWarning(int code) = 0;
    // direction 0: a sent row frame was acknowledged; 1: a received one was accepted.
    virtual void PacketTransferred(int direction, std::uint8_t row_byte) {
      (void)direction, (void)row_byte;
    }
    virtual void SendDone() {}
  };

  explicit AstetProtocol(AstetNotify& owner);
  AstetProtocol(const AstetProtocol&) = delete;
  AstetProtocol& operator=(const AstetProtocol&) = delete;

  // Keeps the port (not owned), discards what its buffers hold and starts idle, with no
  // exchange under way.
  void AttachPort(Serial& port);
  // Lets go of the port (its device went away): no port until the next AttachPort.
  void DetachPort();
  int SendText(std::string_view text);
  int SendPage(const TTXPacketPage& page);
  // Expects the rows of a page next (after a command that announces one).
  int PrepareReceive();
  // Acknowledges the terminal's last frame (a write command, before its page).
  int SendAck();
  bool IsIdle() const { return state_ == State::kIdle && !sending_page_ && !receiving_page_; }
  void Poll();

  State GetState() const { return state_; }
  Phase GetPhase() const { return phase_; }
  bool SendingPage() const { return sending_page_; }
  bool ReceivingPage() const { return receiving_page_; }

 private:
  void SendFrame();
  void SendControl(std::uint8_t byte, Phase phase);
  void SendNextRow();
  void HandleByte(std::uint8_t byte);
  void HandleFrameByte(std::uint8_t byte);
  void FrameComplete();
  void EndExchange();
  // Ends the exchange, then tells the owner.
  void Fail(int code);

  AstetNotify& owner_;
  Serial* port_ = nullptr;
  State state_ = State::kNoPort;
  Phase phase_ = Phase::kNothing;
  AstetFrame frame_{};
  std::size_t count_ = 0;      // bytes in frame_ (being received)
  unsigned received_sum_ = 0;  // of the received bytes as they arrived
  bool parity_mode_ = true;    // of the frame being received
  TTXPacketPage page_;
  SeqPacketIterator packets_;
  bool sending_page_ = false;
  bool receiving_page_ = false;
  int naks_ = 0;
  TIMEDELAYM reply_timer_{kReplyTimeout};
  TIMEDELAYM frame_timer_{kFrameTimeout};
  std::uint8_t ack_ = 0;
  std::uint8_t nak_ = 0;
};

}  // namespace pagora
