// Fuzzes the ASTET link layer with what a terminal (or line noise) may send: the input
// is the byte stream arriving on the serial port, cut into deliveries by the first
// byte, with the clock stepped between polls so that both timers run out at times.
// The owner answers a write command as the server does (ACK, then expects a page), so
// row frames are taken in too. Oracle besides the sanitizers: the link never sends
// anything but whole frames and single ACK/NAK bytes, and ends idle or waiting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/clock.h"
#include "serial/astet_protocol.h"
#include "serial/fake_serial.h"

namespace {

class Owner final : public pagora::AstetProtocol::AstetNotify {
 public:
  pagora::AstetProtocol* link = nullptr;
  void PageReceived(const pagora::TTXPacketPage& page) override {
    if (page.PresentPacketCount() > 74) std::abort();
  }
  void TextReceived(const std::string& text) override {
    if (text.size() > 40) std::abort();
    if (text.rfind("write", 0) == 0) {
      link->SendAck();
      link->PrepareReceive();
    } else if (text.rfind("read", 0) == 0) {
      pagora::TTXPacketPage page;
      page.SetText(0, 0, "header");
      page.SetText(1, 0, text);
      link->SendPage(page);
    } else {
      link->SendText(
          "\x07\x1D\x04"
          "Complete");
    }
  }
  void LinkError(int) override {}
  void LinkWarning(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  pagora::ManualClock clock(0, 1000);
  pagora::ScopedClock scoped(clock);
  pagora::testing::FakeSerial port;
  Owner owner;
  pagora::AstetProtocol link(owner);
  owner.link = &link;
  link.AttachPort(port);
  const std::size_t chunk = 1 + data[0] % 64;
  for (std::size_t at = 1; at < size; at += chunk) {
    port.Receive(std::span(data + at, std::min(chunk, size - at)));
    for (int i = 0; i < 8; ++i) link.Poll();
    clock.Advance(static_cast<std::uint32_t>(data[at]) * 40);
    link.Poll();
  }
  // Whatever the link wrote must be frames or single control bytes.
  const std::vector<std::uint8_t> sent = port.TakeSent();
  for (std::size_t i = 0; i < sent.size();) {
    const std::uint8_t b = sent[i];
    if (b == 0x86 || b == 0x15) {
      ++i;
    } else if (b == 0x0E || b == 0x1F || b == 0x8F) {
      i += pagora::kAstetFrameSize;
      if (i > sent.size()) std::abort();
    } else {
      std::abort();
    }
  }
  if (link.GetState() == pagora::AstetProtocol::State::kNoPort) std::abort();
  return 0;
}
