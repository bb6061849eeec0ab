// The serial port on a Linux terminal device (termios). COM port number n (1 to 32;
// 0 and anything else select 1) is the device /dev/ttyS(n-1); a link may name another
// device (a USB adapter such as /dev/ttyUSB0, or a pseudo-terminal in tests) through
// OpenDevice. The device is opened exclusively (TIOCEXCL and an flock lock), raw and
// non-blocking. Received bytes are read into a receive buffer of the size given at
// open, and written bytes wait in a transmit buffer of its size; both move whenever the
// port is called. Line errors come from the marks the line discipline puts into the
// input stream (parity, framing, break) and from the driver's error counters
// (TIOCGICOUNT: framing, parity, break, overrun) where the driver keeps them.
//
// A pseudo-terminal has no line: it never produces parity, framing, break or overrun
// conditions, keeps no error counters (TIOCGICOUNT fails), and ignores the character
// size and parity of SetFormat (it always carries 8-bit bytes). It does carry the
// marked input stream, the speed setting and both purges, which is what the tests use.
//
// Line events: the carrier (DCD) falling after it was up is a hang-up, seen by
// LineError where the driver reports the modem lines; a device that hangs up for good
// (poll reports POLLHUP or POLLERR, reads or writes fail with EIO, ENXIO or ENODEV: a
// USB adapter unplugged, the far end of a pseudo-terminal closed) is lost. Reopen then
// opens the same path again with the same buffers and data format.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serial/marked_input_decoder.h"
#include "serial/serial.h"
#include "serial/serial_error.h"

namespace pagora {

class TermiosSerial final : public Serial {
 public:
  TermiosSerial() = default;
  ~TermiosSerial() override;
  TermiosSerial(const TermiosSerial&) = delete;
  TermiosSerial& operator=(const TermiosSerial&) = delete;

  // 1 to 32 stay, anything else is 1.
  static int EffectivePortNumber(int port_number);
  // "/dev/ttyS" followed by the effective port number minus one.
  static std::string DevicePathForPort(int port_number);

  // Opens the device of a COM port number; 0 on success, 12 when already open.
  int Open(int port_number, int receive_buffer_size, int transmit_buffer_size);
  // Opens a named terminal device, as Open does.
  int OpenDevice(std::string_view path, int receive_buffer_size, int transmit_buffer_size);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& DevicePath() const { return path_; }

  int ReadChar() override;
  int ReadBlock(std::span<std::uint8_t> buffer) override;
  bool WriteChar(std::uint8_t byte) override;
  int WriteBlock(std::span<const std::uint8_t> bytes) override;
  int LineError() override;
  int RxCount() override;
  int TxCount() override;
  int TxFree() override;
  bool TxEmpty() override { return TxCount() == 0; }
  void ClearRx() override;
  void ClearTx() override;
  int SetFormat(std::int32_t baud_rate, char parity, int data_bits, int stop_bits) override;
  void GetFormat(std::int32_t& baud_rate, char& parity, int& data_bits,
                 int& stop_bits) const override;
  int Close() override;
  LineEvent TakeLineEvent() override;
  int Reopen() override;

 private:
  // A fixed-capacity byte queue.
  class Ring {
   public:
    void Reserve(std::size_t capacity) { data_.assign(capacity, 0); }
    void Free() { data_ = {}, head_ = size_ = 0; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return data_.size(); }
    std::size_t Space() const { return data_.size() - size_; }
    void Push(std::uint8_t b) { data_[(head_ + size_++) % data_.size()] = b; }
    std::uint8_t Pop() {
      const std::uint8_t b = data_[head_];
      head_ = (head_ + 1) % data_.size();
      --size_;
      return b;
    }
    // The queued bytes from the head up to the end of the storage.
    std::span<const std::uint8_t> Front() const {
      const std::size_t n = size_ < data_.size() - head_ ? size_ : data_.size() - head_;
      return {data_.data() + head_, n};
    }
    void Drop(std::size_t n) {
      head_ = data_.empty() ? 0 : (head_ + n) % data_.size();
      size_ -= n;
    }
    void Clear() { head_ = size_ = 0; }

   private:
    std::vector<std::uint8_t> data_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

  void PumpIn();   // device -> receive buffer, decoding marks
  void PumpOut();  // transmit buffer -> device
  void SetPending(int code) {
    if (pending_error_ == kSerialNoError) pending_error_ = code;
  }
  bool CountersChanged();
  void WatchCarrier();
  // A read or write failed with errno `error`: the device is lost when it says so.
  void NoteFailure(int error);

  int fd_ = -1;
  std::string path_;
  Ring rx_;
  Ring tx_;
  MarkedInputDecoder marks_;
  int pending_error_ = kSerialNoError;
  bool counters_supported_ = false;
  std::uint64_t error_count_ = 0;  // sum of the driver's line error counters
  std::int32_t baud_rate_ = 19200;
  char parity_ = 'N';
  int data_bits_ = 8;
  int stop_bits_ = 1;
  // For Reopen: the last device opened and its buffer sizes.
  std::string last_path_;
  int rx_size_ = 0;
  int tx_size_ = 0;
  bool device_lost_ = false;
  bool lost_told_ = false;
  bool hang_up_ = false;
  bool carrier_known_ = false;  // the driver reports the modem lines
  bool carrier_ = false;
};

}  // namespace pagora
