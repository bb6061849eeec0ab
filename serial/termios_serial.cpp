#include "serial/termios_serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "base/text.h"
#include "platform/loop_wait.h"

namespace pagora {
namespace {

struct BaudEntry {
  std::int32_t rate;
  speed_t speed;
};

// The rates termios offers on Linux.
constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(std::int32_t rate, speed_t& speed) {
  for (const BaudEntry& e : kBaudRates) {
    if (e.rate == rate) {
      speed = e.speed;
      return true;
    }
  }
  return false;
}

// Raw, non-blocking reads (VMIN 0, VTIME 0), no flow control, no output processing;
// line errors marked in the input stream (see MarkedInputDecoder).
void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | IMAXBEL);
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

bool ApplyFormat(termios& t, speed_t speed, char parity, int data_bits, int stop_bits) {
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  switch (parity) {
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (stop_bits == 2) t.c_cflag |= CSTOPB;
  return true;
}

}  // namespace

TermiosSerial::~TermiosSerial() {
  Close();
}

int TermiosSerial::EffectivePortNumber(int port_number) {
  return port_number >= 1 && port_number <= 32 ? port_number : 1;
}

std::string TermiosSerial::DevicePathForPort(int port_number) {
  return "/dev/ttyS" + std::to_string(EffectivePortNumber(port_number) - 1);
}

int TermiosSerial::Open(int port_number, int receive_buffer_size, int transmit_buffer_size) {
  return OpenDevice(DevicePathForPort(port_number), receive_buffer_size, transmit_buffer_size);
}

int TermiosSerial::OpenDevice(std::string_view path, int receive_buffer_size,
                              int transmit_buffer_size) {
  if (fd_ >= 0) return kSerialAlreadyOpen;
  const std::string device(path);
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kSerialOpenFailed;
  // Exclusive: TIOCEXCL refuses further opens of the terminal (except by root), and the
  // flock lock is what other programs that share serial ports test.
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return kSerialUnsupportedPort;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return kSerialOpenFailed;
  }
  MakeRaw(t);
  speed_t speed = B19200;
  if (!ApplyFormat(t, speed, 'N', 8, 1) || ::tcsetattr(fd, TCSANOW, &t) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return kSerialSystemCallFailed;
  }
  fd_ = fd;
  path_ = device;
  baud_rate_ = 19200;
  parity_ = 'N';
  data_bits_ = 8;
  stop_bits_ = 1;
  pending_error_ = kSerialNoError;
  last_path_ = device;
  rx_size_ = receive_buffer_size;
  tx_size_ = transmit_buffer_size;
  device_lost_ = lost_told_ = hang_up_ = carrier_known_ = carrier_ = false;
  marks_ = MarkedInputDecoder{};
  rx_.Reserve(static_cast<std::size_t>(std::max(receive_buffer_size, 0)));
  tx_.Reserve(static_cast<std::size_t>(std::max(transmit_buffer_size, 0)));
  // Line errors counted before the open are not ours.
  serial_icounter_struct counts{};
  counters_supported_ = ::ioctl(fd_, TIOCGICOUNT, &counts) == 0;
  error_count_ = 0;
  CountersChanged();
  if (const int error = LineError(); error != kSerialNoError) {
    Close();
    return error;
  }
  MainLoopWait::Watch(fd_, MainLoopWait::kReadable);
  return kSerialNoError;
}

int TermiosSerial::Close() {
  if (fd_ < 0) return kSerialNoError;
  MainLoopWait::Forget(fd_);
  ::ioctl(fd_, TIOCNXCL);
  const int result = ::close(fd_);
  fd_ = -1;
  path_.clear();
  rx_.Free();
  tx_.Free();
  return result == 0 ? kSerialNoError : kSerialCloseFailed;
}

bool TermiosSerial::CountersChanged() {
  if (!counters_supported_) return false;
  serial_icounter_struct counts{};
  if (::ioctl(fd_, TIOCGICOUNT, &counts) != 0) return false;
  const std::uint64_t total =
      static_cast<std::uint64_t>(counts.frame) + static_cast<std::uint64_t>(counts.parity) +
      static_cast<std::uint64_t>(counts.brk) + static_cast<std::uint64_t>(counts.overrun) +
      static_cast<std::uint64_t>(counts.buf_overrun);
  const bool changed = total != error_count_;
  error_count_ = total;
  return changed;
}

void TermiosSerial::NoteFailure(int error) {
  if (error == EIO || error == ENXIO || error == ENODEV || error == EPIPE) {
    device_lost_ = true;
    // A lost device stays ready for good: it must not end every main-loop wait.
    MainLoopWait::Forget(fd_);
  }
}

void TermiosSerial::WatchCarrier() {
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return;  // no modem lines (a pty)
  const bool up = (lines & TIOCM_CAR) != 0;
  if (carrier_known_ && carrier_ && !up) hang_up_ = true;
  carrier_ = up;
  carrier_known_ = true;
}

Serial::LineEvent TermiosSerial::TakeLineEvent() {
  PumpIn();
  if (device_lost_ && !lost_told_) {
    lost_told_ = true;
    hang_up_ = false;
    return LineEvent::kDeviceLost;
  }
  if (hang_up_) {
    hang_up_ = false;
    return LineEvent::kHangUp;
  }
  return LineEvent::kNone;
}

int TermiosSerial::Reopen() {
  const std::string path = last_path_;
  const std::int32_t baud_rate = baud_rate_;
  const char parity = parity_;
  const int data_bits = data_bits_;
  const int stop_bits = stop_bits_;
  Close();
  if (path.empty()) return kSerialUnsupportedPort;
  if (const int opened = OpenDevice(path, rx_size_, tx_size_); opened != kSerialNoError) {
    last_path_ = path;  // a failed open keeps the path for the next try
    return opened;
  }
  if (const int format = SetFormat(baud_rate, parity, data_bits, stop_bits);
      format != kSerialNoError) {
    Close();
    return format;
  }
  return kSerialNoError;
}

void TermiosSerial::PumpIn() {
  if (fd_ < 0 || device_lost_) return;
  // Marks only ever shrink the data, so a read of up to the free space always fits.
  std::uint8_t raw[512];
  while (rx_.Space() > 0) {
    const std::size_t want = std::min(rx_.Space(), sizeof raw);
    const ssize_t n = ::read(fd_, raw, want);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        SetPending(kSerialReadError);
        NoteFailure(errno);
      }
      return;
    }
    if (n == 0) {
      // Nothing waiting (VMIN 0), or the far end is gone: a hung-up line (a pty whose
      // master closed, a USB adapter pulled) reads as empty too, so ask the poll.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        SetPending(kSerialReadError);
        device_lost_ = true;
        MainLoopWait::Forget(fd_);  // as in NoteFailure
      }
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const int c = marks_.Feed(raw[i]);
      if (c >= 0) rx_.Push(static_cast<std::uint8_t>(c));
    }
    if (static_cast<std::size_t>(n) < want) return;
  }
}

void TermiosSerial::PumpOut() {
  if (fd_ < 0 || device_lost_) return;
  while (tx_.Size() > 0) {
    const auto front = tx_.Front();
    const ssize_t n = ::write(fd_, front.data(), front.size());
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) {
        SetPending(kSerialWriteError);
        NoteFailure(errno);
      }
      return;
    }
    tx_.Drop(static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < front.size()) return;
  }
}

int TermiosSerial::ReadChar() {
  PumpIn();
  if (rx_.Size() == 0) return -1;
  return rx_.Pop();
}

int TermiosSerial::ReadBlock(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;  // no room even for the NUL
  PumpIn();
  std::size_t count = 0;
  while (count + 1 < buffer.size() && rx_.Size() > 0) buffer[count++] = rx_.Pop();
  buffer[count] = 0;
  return static_cast<int>(count);
}

bool TermiosSerial::WriteChar(std::uint8_t byte) {
  if (fd_ < 0) return false;
  PumpOut();
  if (tx_.Space() == 0) return false;
  tx_.Push(byte);
  PumpOut();
  return true;
}

int TermiosSerial::WriteBlock(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return kSerialNoError;
  if (fd_ < 0) return kSerialWriteError;
  // All or nothing: a prefix queued behind a "buffer full" would go out twice when
  // the caller sends the block again.
  PumpOut();
  if (tx_.Space() < bytes.size()) {
    SetPending(kSerialBufferFull);
    return kSerialBufferFull;
  }
  for (const std::uint8_t byte : bytes) tx_.Push(byte);
  PumpOut();
  return kSerialNoError;
}

int TermiosSerial::LineError() {
  if (fd_ < 0) return kSerialNoError;
  PumpOut();
  PumpIn();
  if (pending_error_ != kSerialNoError) {
    const int error = pending_error_;
    pending_error_ = kSerialNoError;
    return error;
  }
  if (!device_lost_) WatchCarrier();
  const bool marked = marks_.TakeLineError();
  const bool counted = CountersChanged();
  return marked || counted ? kSerialLineError : kSerialNoError;
}

int TermiosSerial::RxCount() {
  PumpIn();
  return static_cast<int>(rx_.Size());
}

int TermiosSerial::TxCount() {
  if (fd_ < 0) return 0;
  PumpOut();
  int in_driver = 0;
  if (::ioctl(fd_, TIOCOUTQ, &in_driver) != 0 || in_driver < 0) in_driver = 0;
  return static_cast<int>(tx_.Size()) + in_driver;
}

int TermiosSerial::TxFree() {
  const int free = static_cast<int>(tx_.Capacity()) - TxCount();
  return free > 0 ? free : 0;
}

void TermiosSerial::ClearRx() {
  if (fd_ < 0) return;
  ::tcflush(fd_, TCIFLUSH);
  rx_.Clear();
  marks_.Reset();
}

void TermiosSerial::ClearTx() {
  if (fd_ < 0) return;
  ::tcflush(fd_, TCOFLUSH);
  tx_.Clear();
}

int TermiosSerial::SetFormat(std::int32_t baud_rate, char parity, int data_bits, int stop_bits) {
  if (fd_ < 0) return kSerialInternalError;
  speed_t speed = B0;
  if (!SpeedFor(baud_rate, speed)) return kSerialUnsupportedBaudrate;
  const char p = AsciiUpper(parity);
  if (p != 'N' && p != 'E' && p != 'O' && p != 'M' && p != 'S') return kSerialUnsupportedParity;
  if (stop_bits != 1 && stop_bits != 2) return kSerialUnsupportedStopbits;
  if (data_bits < 5 || data_bits > 8) return kSerialUnsupportedWordlength;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return kSerialSystemCallFailed;
  MakeRaw(t);
  if (!ApplyFormat(t, speed, p, data_bits, stop_bits) || ::tcsetattr(fd_, TCSANOW, &t) != 0) {
    return kSerialSystemCallFailed;
  }
  baud_rate_ = baud_rate;
  parity_ = p;
  data_bits_ = data_bits;
  stop_bits_ = stop_bits;
  return LineError();
}

void TermiosSerial::GetFormat(std::int32_t& baud_rate, char& parity, int& data_bits,
                              int& stop_bits) const {
  baud_rate = baud_rate_;
  parity = parity_;
  data_bits = data_bits_;
  stop_bits = stop_bits_;
}

}  // namespace pagora
