#include "tools/astet_term/astet_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/text.h"

namespace pagora::astet_term {
namespace {

constexpr std::uint8_t kAck = 0x86;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kRow = 0x0E;
constexpr std::uint8_t kLastRow = 0x1F;
constexpr std::uint8_t kText = 0x8F;
constexpr int kMaxRetries = 10;

bool ParityMode(const Frame& frame) {
  const std::uint8_t start = frame[0] & 0x7F;
  const std::uint8_t row = frame[1] & 0x7F;
  return start == 0x0F || row <= 24;
}

std::uint8_t Sum(const Frame& frame) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < 42; ++i) sum += frame[i];
  return static_cast<std::uint8_t>(sum & 0xFF);
}

// Control bits in the order of the status line's letters.
constexpr struct {
  ControlBit bit;
  char letter;
} kLetters[] = {{ControlBit::kErasePage, 'C'},       {ControlBit::kNewsflash, 'N'},
                {ControlBit::kSubtitle, 'S'},        {ControlBit::kSuppressHeader, 'H'},
                {ControlBit::kUpdateIndicator, 'U'}, {ControlBit::kInhibitDisplay, 'D'}};
constexpr char kNationalLetters[8] = {' ', 'F', 'S', 'C', 'D', '?', 'I', ' '};

// The text of a result line: the 40 characters without parity and trailing blanks.
std::string TextOf(const Frame& frame) {
  std::string text;
  for (std::size_t i = 2; i < 42; ++i) text.push_back(static_cast<char>(frame[i] & 0x7F));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

std::uint8_t WithOddParity(std::uint8_t byte) {
  const std::uint8_t v = byte & 0x7F;
  int ones = 0;
  for (std::uint8_t b = v; b != 0; b = static_cast<std::uint8_t>(b >> 1)) ones += b & 1;
  return (ones % 2 == 1) ? v : static_cast<std::uint8_t>(v | 0x80);
}

bool IsOddParity(std::uint8_t byte) {
  return WithOddParity(byte) == byte;
}

Frame TextFrame(std::string_view text) {
  Frame frame;
  frame.fill(WithOddParity(' '));
  frame[0] = kText;
  frame[1] = WithOddParity(24);
  for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
    frame[2 + i] = WithOddParity(static_cast<std::uint8_t>(text[i]));
  }
  frame[42] = WithOddParity(Sum(frame));
  return frame;
}

Frame RowFrame(bool last, std::uint8_t row_byte, std::span<const std::uint8_t, 40> bytes) {
  Frame frame;
  frame[0] = last ? kLastRow : kRow;
  frame[1] = WithOddParity(row_byte);
  const bool parity = ParityMode(frame);
  for (std::size_t i = 0; i < 40; ++i) frame[2 + i] = parity ? WithOddParity(bytes[i]) : bytes[i];
  frame[42] = parity ? WithOddParity(Sum(frame)) : Sum(frame);
  return frame;
}

bool FrameValid(const Frame& frame) {
  if (!IsOddParity(frame[0]) || !IsOddParity(frame[1])) return false;
  const bool parity = ParityMode(frame);
  if (parity) {
    for (std::size_t i = 2; i < 43; ++i) {
      if (!IsOddParity(frame[i])) return false;
    }
    return (Sum(frame) & 0x7F) == (frame[42] & 0x7F);
  }
  return Sum(frame) == frame[42];
}

std::array<std::uint8_t, 40> StatusRow(const TTXPacketPage& page) {
  std::array<std::uint8_t, 40> row;
  row.fill(' ');
  row[9] = 0x03;
  const auto header = page.Packet(0);
  for (std::size_t i = 10; i <= 22; ++i) row[i] = page.IsPacketPresent(0) ? header[i] : ' ';
  row[23] = 0x06;
  std::size_t at = 24;
  for (const auto& l : kLetters) {
    if (page.Bit(l.bit)) row[at++] = static_cast<std::uint8_t>(l.letter);
  }
  row[30] = 0x07;
  row[39] = static_cast<std::uint8_t>(kNationalLetters[page.NationalOption() & 7]);
  return row;
}

void ApplyStatusRow(std::span<const std::uint8_t, 40> row, TTXPacketPage& page) {
  std::uint8_t bits = 0;
  for (std::size_t i = 24; i <= 29; ++i) {
    for (const auto& l : kLetters) {
      if ((row[i] & 0x7F) == l.letter) bits |= ControlBitMask(l.bit);
    }
  }
  page.SetControlBits(bits);
  for (std::uint8_t n = 0; n < 8; ++n) {
    if ((row[39] & 0x7F) == kNationalLetters[n]) {
      page.SetNationalOption(n);
      break;
    }
  }
}

std::string Terminal::EchoOf(std::string_view line) {
  std::string echo(line.substr(0, 40));
  echo.erase(echo.find_last_not_of(' ') + 1);
  // The third word of a logon line is its password.
  std::size_t pos = 0;
  std::size_t word_start[3] = {};
  std::size_t word_end[3] = {};
  int words = 0;
  while (words < 3) {
    while (pos < echo.size() && echo[pos] == ' ') ++pos;
    if (pos >= echo.size()) break;
    word_start[words] = pos;
    while (pos < echo.size() && echo[pos] != ' ') ++pos;
    word_end[words++] = pos;
  }
  const std::string first = LowerCase(echo.substr(word_start[0], word_end[0] - word_start[0]));
  if (words == 3 && first == "logon") {
    echo.replace(word_start[2], word_end[2] - word_start[2], "*****");
  }
  return echo;
}

bool Terminal::Fail(std::string text) {
  error_ = std::move(text);
  return false;
}

bool Terminal::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(timeout_ms_));
        continue;
      }
      return Fail(std::string("write: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Terminal::ReadByte(std::uint8_t& byte) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout_ms_));
    if (ready == 0) return Fail("no answer from the inserter within the time-out");
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("poll: ") + std::strerror(errno));
    }
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return Fail("the line closed");
  }
}

bool Terminal::SendFrameAwaitAck(const Frame& frame) {
  for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
    if (!Write(frame)) return false;
    std::uint8_t answer = 0;
    if (!ReadByte(answer)) return false;
    if (answer == kAck) return true;
    if (answer != kNak) return Fail("unexpected byte " + std::to_string(answer) + " for an ACK");
  }
  return Fail("too many NAKs");
}

bool Terminal::SendFrameNoAck(const Frame& frame) {
  return Write(frame);
}

bool Terminal::ReadFrame(std::uint8_t start, Frame& frame) {
  for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
    frame[0] = start;
    for (std::size_t i = 1; i < frame.size(); ++i) {
      if (!ReadByte(frame[i])) return false;
    }
    if (FrameValid(frame)) return true;
    const std::uint8_t nak = kNak;
    if (!Write(std::span(&nak, 1))) return false;
    if (!ReadByte(start)) return false;
  }
  return Fail("too many bad frames from the inserter");
}

bool Terminal::ReadResult(std::string& result) {
  std::uint8_t start = 0;
  if (!ReadByte(start)) return false;
  if (start == kNak) return Fail("the inserter refused the frame");
  if (start != kText) return Fail("a result line was expected");
  return TakeResult(start, result);
}

bool Terminal::TakeResult(std::uint8_t start, std::string& result) {
  Frame frame;
  if (!ReadFrame(start, frame) || !SendAck()) return false;
  result = TextOf(frame);
  // A result line: the echo (when it fits), then white, new background and the
  // coloured text.
  const std::size_t colours = result.find("\x07\x1D");
  if (colours == std::string::npos) return true;  // the text of a configuration command
  std::string echo = result.substr(0, colours);
  echo.erase(echo.find_last_not_of(' ') + 1);
  if (!echo.empty() && echo != echo_) {
    return Fail("the answer belongs to another command ('" + echo + "', sent '" + echo_ +
                "'): the link is out of step");
  }
  return true;
}

bool Terminal::SendAck() {
  const std::uint8_t ack = kAck;
  return Write(std::span(&ack, 1));
}

bool Terminal::Command(std::string_view line, std::string& result) {
  echo_ = EchoOf(line);
  if (!SendFrameNoAck(TextFrame(line))) return false;
  return ReadResult(result);
}

bool Terminal::WritePage(std::string_view line, const TTXPacketPage& page, std::string& result) {
  // The command is answered by an ACK, or refused at once by a result line.
  echo_ = EchoOf(line);
  const Frame command = TextFrame(line);
  for (int attempt = 0;; ++attempt) {
    if (attempt > kMaxRetries) return Fail("too many NAKs");
    if (!Write(command)) return false;
    std::uint8_t answer = 0;
    if (!ReadByte(answer)) return false;
    if (answer == kAck) break;
    if (answer == kText) return TakeResult(answer, result);
    if (answer != kNak) return Fail("unexpected byte " + std::to_string(answer) + " for an ACK");
  }
  const bool raw = page.Parity() == ParityState::kAsDelivered;
  SeqPacketIterator packets(page);
  bool more = packets.First();
  std::array<std::uint8_t, 40> status = StatusRow(page);
  if (!page.IsPacketPresent(0)) {
    // The terminal always sends its status line as row 0.
    const bool last = !more;
    const Frame frame = RowFrame(last, 0, status);
    if (!(last ? SendFrameNoAck(frame) : SendFrameAwaitAck(frame))) return false;
  }
  while (more) {
    const int row = packets.Row();
    std::array<std::uint8_t, 40> bytes{};
    if (row == 0) {
      bytes = status;
    } else {
      std::copy(packets.Bytes().begin(), packets.Bytes().end(), bytes.begin());
    }
    auto row_byte = static_cast<std::uint8_t>(row);
    if (raw && row != 0) row_byte |= 0x20;
    more = packets.Next();
    const Frame frame = RowFrame(!more, row_byte, bytes);
    if (!(more ? SendFrameAwaitAck(frame) : SendFrameNoAck(frame))) return false;
  }
  return ReadResult(result);
}

bool Terminal::ReadPage(std::string_view line, TTXPacketPage& page, std::string& result) {
  page.Clear();
  echo_ = EchoOf(line);
  if (!SendFrameNoAck(TextFrame(line))) return false;
  for (;;) {
    std::uint8_t start = 0;
    if (!ReadByte(start)) return false;
    if (start == kText) return TakeResult(start, result);
    if (start != kRow && start != kLastRow) return Fail("a row or result line was expected");
    Frame frame;
    if (!ReadFrame(start, frame)) return false;
    const std::uint8_t row_byte = frame[1] & 0x7F;
    const int row = row_byte & 0x1F;
    if ((row_byte & 0x20) != 0) page.SetParity(ParityState::kAsDelivered);
    std::array<std::uint8_t, 40> bytes{};
    std::copy(frame.begin() + 2, frame.begin() + 42, bytes.begin());
    if (row == 0) {
      ApplyStatusRow(bytes, page);
      // The status line is not a header: keep a blank header row.
      page.SetText(0, 0, std::string(40, ' '));
    } else {
      page.SetPacket(row, bytes);
    }
    if (!SendAck()) return false;
  }
}

int OpenLine(const std::string& device, int baud_rate, std::string& error) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return -1;
  }
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB);
    speed_t speed = B9600;
    switch (baud_rate) {
      case 1200:
        speed = B1200;
        break;
      case 2400:
        speed = B2400;
        break;
      case 4800:
        speed = B4800;
        break;
      case 19200:
        speed = B19200;
        break;
      case 38400:
        speed = B38400;
        break;
      case 57600:
        speed = B57600;
        break;
      case 115200:
        speed = B115200;
        break;
      default:
        break;
    }
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

}  // namespace pagora::astet_term
