// The terminal side of an ASTET serial link, for astet-term and the link tests: sends
// command lines and pages as an editing terminal does and collects the inserter's result
// lines and pages. It has its own frame coding, written from the link's frame rules, so
// that it checks the inserter's side rather than sharing its code.
//
// Frames: start byte (0x0E row, 0x1F last row, 0x0F text, with odd parity), row byte
// (odd parity; 24 for text, the row for a row frame, + 0x20 for raw 8-bit rows), 40 data
// bytes, checksum (sum of the 42 bytes before it; in parity mode, text and rows 0 to 24
// without the raw flag, 7 bits with odd parity, else 8 bits). Answers: ACK 0x86, NAK 0x15.
//
// One session at a time over a file descriptor (a serial device or a pty); every wait is
// bounded by the time-out. A result line that echoes a command other than the one sent
// (the answer to an earlier command: the link is out of step) fails the exchange.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "teletext/ttx_packet_page.h"

namespace pagora::astet_term {

using Frame = std::array<std::uint8_t, 43>;

std::uint8_t WithOddParity(std::uint8_t byte);
bool IsOddParity(std::uint8_t byte);
Frame TextFrame(std::string_view text);
Frame RowFrame(bool last, std::uint8_t row_byte, std::span<const std::uint8_t, 40> bytes);
// True when the frame's parity and checksum hold.
bool FrameValid(const Frame& frame);

// The terminal's row 0: a status line with the header's bytes 10 to 22, letters for the
// control bits and the national option character.
std::array<std::uint8_t, 40> StatusRow(const TTXPacketPage& page);
// Control bits and national option read back from a status line.
void ApplyStatusRow(std::span<const std::uint8_t, 40> row, TTXPacketPage& page);

class Terminal {
 public:
  Terminal(int fd, std::uint32_t timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}

  // A command line answered by a result line (logon, logoff, delete, a configuration
  // command, include, exclude).
  bool Command(std::string_view line, std::string& result);
  // "write ..." followed by the page's rows.
  bool WritePage(std::string_view line, const TTXPacketPage& page, std::string& result);
  // "read ..." answered by the page's rows, then the result line (or only a result line
  // when the read failed; page is then empty).
  bool ReadPage(std::string_view line, TTXPacketPage& page, std::string& result);

  const std::string& Error() const { return error_; }

  // The echo a result line carries for a command line: its first 40 characters without
  // trailing blanks, the password of a logon shown as "*****".
  static std::string EchoOf(std::string_view line);

 private:
  bool SendFrameAwaitAck(const Frame& frame);
  bool SendFrameNoAck(const Frame& frame);
  bool ReadByte(std::uint8_t& byte);
  // A whole frame from the inserter, with NAKs for bad ones; start is its first byte.
  bool ReadFrame(std::uint8_t start, Frame& frame);
  bool ReadResult(std::string& result);
  // The rest of a result line whose start byte was read, acknowledged.
  bool TakeResult(std::uint8_t start, std::string& result);
  bool SendAck();
  bool Write(std::span<const std::uint8_t> bytes);
  bool Fail(std::string text);

  int fd_;
  std::uint32_t timeout_ms_;
  std::string error_;
  std::string echo_;  // of the command line last sent
};

// Opens a serial device (or pty) raw, 8 data bits, no parity, one stop bit; -1 on error.
int OpenLine(const std::string& device, int baud_rate, std::string& error);

}  // namespace pagora::astet_term
