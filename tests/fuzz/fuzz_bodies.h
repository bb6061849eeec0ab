// What the fuzz targets do with one input, shared by the libFuzzer entry points and the
// unit test that replays the committed seeds and regressions. A body returns normally
// for any input; a broken invariant aborts (which libFuzzer reports as a crash).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/page_test_util.h"
#include "pagefile/ttx_page_file.h"
#include "transport/ber_byte_source.h"
#include "transport/ber_decoder.h"
#include "transport/io_net_client.h"
#include "transport/io_object_encoder.h"
#include "transport/net_client.h"
#include "ttxnet/ttx_command_generator.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora::fuzz {

// Answers every question with the most work: parse everything constructed, read every
// primitive element, decode every integer.
class GreedyNotify final : public BER_DecoderNotify {
 public:
  BER_Action OnIndefiniteString() override { return BER_Action::Parse; }
  BER_Action OnConstructedString() override { return BER_Action::Parse; }
  BER_Action OnPrimitiveString() override { return BER_Action::ReadString; }
  BER_Action OnIndefiniteSequence() override { return BER_Action::Parse; }
  BER_Action OnSequenceBegin() override { return BER_Action::Parse; }
  BER_Action OnOtherElement(const BER_ElementHeader& h) override {
    return h.constructed != 0 ? BER_Action::Parse : BER_Action::ReadString;
  }
  BER_Action OnInteger() override { return BER_Action::DecodeInteger; }
};

// A page set must survive encoding and decoding unchanged.
inline void CheckPageSetRoundTrip(const MultiTTXTransmitPage& set) {
  IO_MultiTTXTransmitPage_NS_::OObj out;
  out.SetPageSet(&set);
  const std::vector<std::uint8_t> bytes = IO_EncodeObject(out);
  TTXReplyGenerator generator;
  BER_SpanSource source(bytes);
  const std::unique_ptr<IO_InputObject> object = generator.DecodeObject(source);
  auto* decoded = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get());
  Check(decoded != nullptr, "re-encoded page set decodes");
  Check(source.Remaining() == 0, "re-encoded page set is one element");
  Check(testing_page::SameTimedSet(decoded->set, set), "page set round trip");
}

// The bytes as the content of one received frame: elements decoded one after the
// other into ROZ/Uzo commands (what a server does), and into replies (a client).
inline void BerObjects(std::span<const std::uint8_t> bytes) {
  {
    BER_SpanSource source(bytes);
    GreedyNotify greedy;
    while (source.Remaining() > 0 && BER_Decoder::DecodeElement(source, greedy)) {
    }
  }
  {
    TTXCommandGenerator generator;
    BER_SpanSource source(bytes);
    while (source.Remaining() > 0) {
      const std::size_t before = source.Consumed();
      std::unique_ptr<IO_InputObject> object = generator.DecodeObject(source);
      Check(source.Consumed() <= bytes.size(), "source bound");
      if (object == nullptr) break;
      Check(source.Consumed() > before, "an object consumes bytes");
      Check(dynamic_cast<TTXCommand*>(object.get()) != nullptr, "commands only");
      if (auto* write = dynamic_cast<TTXWriteMultiPageCmd*>(object.get())) {
        CheckPageSetRoundTrip(write->page_set);
      }
    }
  }
  {
    TTXReplyGenerator generator;
    BER_SpanSource source(bytes);
    while (source.Remaining() > 0) {
      std::unique_ptr<IO_InputObject> object = generator.DecodeObject(source);
      if (object == nullptr) break;
      if (auto* set = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get())) {
        CheckPageSetRoundTrip(set->set);
      }
    }
  }
}

// The bytes as a page file: a set read from it is written and read back unchanged.
inline void PageFile(std::span<const std::uint8_t> bytes) {
  MultiTTXTransmitPage set;
  if (!TTXDecodePageFile(bytes, set)) {
    Check(set.Empty(), "a failed read leaves the set alone");
    return;
  }
  const std::vector<std::uint8_t> file = TTXEncodePageFile(set);
  MultiTTXTransmitPage again;
  Check(TTXDecodePageFile(file, again), "a written file reads back");
  Check(testing_page::SameTimedSet(again, set), "page file round trip");
}

// The receiving side of a ROZ/Uzo message connection: the bytes go through the SLIP
// decoder into the command generator, as a socket delivers them. The first byte chooses
// how the rest is split into deliveries and whether a small maximum frame size is set.
// The frames and objects delivered must not depend on how the bytes were split.
namespace slip_detail {

// Stands for the socket: it only binds the connection, which is then fed directly.
class InputSocket final : public NetClient {
 public:
  explicit InputSocket(NetClientNotify* notify) : NetClient(notify) {}
  NetError Poll() override { return {}; }
  NetError Send(std::span<const char>) override { return {}; }
  NetError Close() override {
    closed = true;
    return {};
  }
  bool IsReady() const override { return !closed; }
  bool IsConnected() const override { return !closed; }
  std::string PeerName() const override { return "127.0.0.1/1"; }
  bool closed = false;
};

struct Tally final : IO_NetClientNotify {
  void FrameReceived() override { ++frames; }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (object) ++objects;
  }
  void FrameDone() override { ++done; }
  std::size_t frames = 0;
  std::size_t objects = 0;
  std::size_t done = 0;
};

inline Tally Run(std::span<const char> bytes, std::size_t piece, std::size_t max_frame) {
  Tally tally;
  IO_NetClientTemplate<TTXCommandGenerator> connection(tally, max_frame);
  InputSocket socket(&connection.SocketNotify());
  socket.Notify()->Connected();
  while (!bytes.empty()) {
    const std::size_t n = piece < bytes.size() ? piece : bytes.size();
    socket.Notify()->DataReceived(bytes.first(n));
    bytes = bytes.subspan(n);
  }
  return tally;
}

}  // namespace slip_detail

inline void SlipFrames(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::uint8_t control = input[0];
  const std::span<const char> bytes(reinterpret_cast<const char*>(input.data() + 1),
                                    input.size() - 1);
  const std::size_t piece = (control & 0x0F) + 1u;  // 1 to 16 bytes per delivery
  const std::size_t max_frame = (control & 0x10) != 0 ? 64 : IO_NetClient::kMaxReceivedFrameSize;
  const slip_detail::Tally whole = slip_detail::Run(bytes, bytes.size() + 1, max_frame);
  const slip_detail::Tally split = slip_detail::Run(bytes, piece, max_frame);
  Check(whole.frames == split.frames && whole.objects == split.objects && whole.done == split.done,
        "SLIP results depend on how the bytes were split");
  Check(whole.frames == whole.done, "every received frame is done");
}

}  // namespace pagora::fuzz
