// What the fuzz targets do with one input, shared by the libFuzzer entry points and the
// unit test that replays the committed seeds and regressions. A body returns normally
// for any input; a broken invariant aborts (which libFuzzer reports as a crash).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

#include "transport/ber_byte_source.h"
#include "transport/ber_decoder.h"
#include "transport/io_object_encoder.h"
#include "ttxnet/io_multi_ttx_transmit_page.h"
#include "ttxnet/page_test_util.h"
#include "ttxnet/ttx_command_generator.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_page_file.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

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

}  // namespace pagora::fuzz
