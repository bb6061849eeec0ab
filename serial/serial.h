// A serial port as the links use it: reads that never wait, queued writes, purging of
// either direction and line errors collected between two LineError() calls. Results
// are serial error codes (serial_error.h) unless stated. Main thread only; nothing runs
// in the background, so the queues move whenever the port is called (the communication
// manager asks LineError() once per main-loop pass).
#pragma once

#include <cstdint>
#include <span>

#include "serial/serial_error.h"

namespace pagora {

class Serial {
 public:
  virtual ~Serial() = default;  // implementations close the port

  // The next received byte (0 to 255), or -1 when none is waiting.
  virtual int ReadChar() = 0;
  // Copies up to buffer.size() - 1 waiting bytes, adds a NUL, returns the count.
  virtual int ReadBlock(std::span<std::uint8_t> buffer) = 0;
  // Queues one byte; false when the transmit buffer is full.
  virtual bool WriteChar(std::uint8_t byte) = 0;
  // Queues all the bytes or none: 0, or kSerialBufferFull when they do not all fit
  // (nothing of them is queued, so the caller may send the same block again later).
  virtual int WriteBlock(std::span<const std::uint8_t> bytes) = 0;
  // The pending error since the last call: an operation's error code, else 1 for a
  // parity, framing, break or overrun condition, else 0.
  virtual int LineError() = 0;
  virtual int RxCount() = 0;  // bytes waiting to be read
  virtual int TxCount() = 0;  // bytes waiting to be sent
  virtual int TxFree() = 0;   // transmit buffer size minus TxCount()
  virtual bool TxEmpty() = 0;
  virtual void ClearRx() = 0;  // discards everything received and not yet read
  virtual void ClearTx() = 0;  // discards everything not yet sent
  // parity: 'N' none, 'E' even, 'O' odd, 'M' mark, 'S' space (either case).
  virtual int SetFormat(std::int32_t baud_rate, char parity, int data_bits, int stop_bits) = 0;
  virtual void GetFormat(std::int32_t& baud_rate, char& parity, int& data_bits,
                         int& stop_bits) const = 0;
  virtual int Close() = 0;

  // What became of the line since the last call: the far end hung up (carrier lost),
  // or the device went away (a USB adapter unplugged, the far end of a pseudo-terminal
  // closed), after which the port is of no more use until it is opened again.
  enum class LineEvent { kNone, kHangUp, kDeviceLost };
  virtual LineEvent TakeLineEvent() { return LineEvent::kNone; }
  // Closes the port and opens the device it was last opened on again, with the same
  // buffers and data format: a serial error code.
  virtual int Reopen() { return kSerialUnsupportedPort; }
};

}  // namespace pagora
