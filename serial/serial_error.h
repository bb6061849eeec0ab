// The serial port error codes and their fixed texts, as the link messages show them.
// Any thread.
#pragma once

#include <string_view>

namespace pagora {

enum SerialErrorCode : int {
  kSerialNoError = 0,
  kSerialLineError = 1,  // parity, framing, break or overrun seen
  kSerialBreakSetup = 2,
  kSerialOpenFailed = 3,
  kSerialCloseFailed = 4,
  kSerialFlowControl = 5,
  kSerialReadOnlyLine = 6,
  kSerialInternalError = 7,
  kSerialSystemCallFailed = 8,
  kSerialWriteError = 9,
  kSerialReadError = 10,
  kSerialNoMemory = 11,
  kSerialAlreadyOpen = 12,
  kSerialUnsupportedPort = 13,
  kSerialUnsupportedBaudrate = 14,
  kSerialUnsupportedParity = 15,
  kSerialUnsupportedStopbits = 16,
  kSerialUnsupportedWordlength = 17,
  kSerialBufferFull = 32,
  kSerialUnknownError = 99,
};

// "No error", "Unsupported baudrate setting", ...; empty for a code without a text.
std::string_view SerialErrorText(int code);

}  // namespace pagora
