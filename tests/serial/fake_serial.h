// A serial port in memory for the link tests: what the far end sends is queued with
// Receive, what the link writes is collected in `sent`. A test makes the line hang up
// or its device go by setting `event`, and decides with `reopen_result` whether the
// device is back.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "serial/serial.h"
#include "serial/serial_error.h"

namespace pagora::testing {

class FakeSerial final : public Serial {
 public:
  void Receive(std::span<const std::uint8_t> bytes) {
    rx.insert(rx.end(), bytes.begin(), bytes.end());
  }
  void Receive(std::uint8_t byte) { rx.push_back(byte); }
  // Takes what was written so far.
  std::vector<std::uint8_t> TakeSent() {
    std::vector<std::uint8_t> out;
    out.swap(sent);
    return out;
  }

  int ReadChar() override {
    if (rx.empty()) return -1;
    const std::uint8_t b = rx.front();
    rx.pop_front();
    return b;
  }
  int ReadBlock(std::span<std::uint8_t> buffer) override {
    std::size_t n = 0;
    while (n < buffer.size() && !rx.empty()) buffer[n++] = static_cast<std::uint8_t>(ReadChar());
    return static_cast<int>(n);
  }
  bool WriteChar(std::uint8_t byte) override {
    sent.push_back(byte);
    return true;
  }
  int WriteBlock(std::span<const std::uint8_t> bytes) override {
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    return kSerialNoError;
  }
  int LineError() override { return kSerialNoError; }
  int RxCount() override { return static_cast<int>(rx.size()); }
  int TxCount() override { return 0; }
  int TxFree() override { return 4096; }
  bool TxEmpty() override { return true; }
  void ClearRx() override {
    rx.clear();
    ++rx_clears;
  }
  void ClearTx() override {}
  int SetFormat(std::int32_t, char, int, int) override { return kSerialNoError; }
  void GetFormat(std::int32_t& baud_rate, char& parity, int& data_bits,
                 int& stop_bits) const override {
    baud_rate = 9600;
    parity = 'N';
    data_bits = 8;
    stop_bits = 1;
  }
  int Close() override {
    open = false;
    return kSerialNoError;
  }
  LineEvent TakeLineEvent() override {
    const LineEvent taken = event;
    event = LineEvent::kNone;
    return taken;
  }
  int Reopen() override {
    ++reopens;
    if (reopen_result == kSerialNoError) open = true;
    return reopen_result;
  }

  std::deque<std::uint8_t> rx;
  std::vector<std::uint8_t> sent;
  int rx_clears = 0;
  bool open = true;
  LineEvent event = LineEvent::kNone;
  int reopen_result = kSerialOpenFailed;
  int reopens = 0;
};

}  // namespace pagora::testing
