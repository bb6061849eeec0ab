// IO_ObjectGenerator (this header, transport/io_object_generator.h) recognises protocol
// objects in decoded BER: the BER_DecoderNotify that turns the element events of one
// top-level element into one object, chosen by its type number among the registered
// object collectors.
//
// For a message connection: construct a protocol generator (one that registers its
// collectors), then per top-level element of a received frame call DecodeObject(source);
// a nullptr result means no object (undecodable, unknown type, or not an object) and the
// rest of the frame is to be dropped. The steps are also available singly: Reset(),
// BER_Decoder::DecodeElement(source, generator), then TakeObject(). Related headers:
// transport/ber_byte_source.h (the bounded source to implement over a frame buffer),
// transport/ber_byte_sink.h and transport/io_object_encoder.h (encoding an object).
//
// An object left unfinished by a failed decoding is discarded (AbortObject).
// Decoding thread only; one decoding at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "transport/ber_byte_source.h"
#include "transport/ber_decoder_notify.h"
#include "transport/io_object_collector.h"
#include "transport/io_parts_collector.h"

namespace pagora {

class IO_ObjectGenerator : public BER_DecoderNotify {
 public:
  enum class State {
    WaitObject = 0,  // waiting for the object's SEQUENCE
    WaitType = 1,    // waiting for the type number
    WaitParts = 2,   // waiting for the format and the parts SEQUENCE
    InParts = 3,     // inside the parts SEQUENCE
    Complete = 4,    // the parts SEQUENCE has closed
  };

  IO_ObjectGenerator() = default;
  ~IO_ObjectGenerator() override;
  IO_ObjectGenerator(const IO_ObjectGenerator&) = delete;
  IO_ObjectGenerator& operator=(const IO_ObjectGenerator&) = delete;

  // Adds a collector, owned from now on. A collector whose type number is already
  // registered is refused (destroyed) and false returned.
  bool AddCollector(std::unique_ptr<IO_ObjectCollector> collector);
  // Adds a collector the caller keeps alive for the generator's life.
  bool AddCollector(IO_ObjectCollector& collector);
  IO_ObjectCollector* FindCollector(std::uint32_t type) const;

  // Back to state 0, depth 0, no current collector, format 0.
  void Reset();
  // Reset, decode one element from the source and take the object it carried.
  std::unique_ptr<IO_InputObject> DecodeObject(BER_ByteSource& source);
  // The object of the last decoding, from the current collector; nullptr when none.
  std::unique_ptr<IO_InputObject> TakeObject();

  State GetState() const { return state_; }
  IO_ObjectCollector* CurrentCollector() const { return current_; }
  std::uint32_t Format() const { return format_; }

  // BER_DecoderNotify.
  BER_Action OnIndefiniteString() override { return BER_Action::Skip; }
  BER_Action OnConstructedString() override { return BER_Action::Skip; }
  BER_Action OnPrimitiveString() override { return BER_Action::ReadString; }
  bool OnStringValue(std::span<const std::uint8_t> bytes) override;
  BER_Action OnIndefiniteSequence() override { return BER_Action::Skip; }
  BER_Action OnSequenceBegin() override;
  bool OnSequenceEnd() override;
  BER_Action OnOtherElement(const BER_ElementHeader& /*header*/) override {
    return BER_Action::Skip;
  }
  bool OnEndOfContents() override { return true; }
  BER_Action OnInteger() override { return BER_Action::DecodeInteger; }
  bool OnNegativeInteger(std::int32_t value) override;
  bool OnNonNegativeInteger(std::uint32_t value) override;

 private:
  // Insert into the table sorted by type number.
  bool Insert(IO_ObjectCollector* collector);
  // The parts collector failed: drop it, discard the object, fail.
  bool PartsFailed();

  std::vector<IO_ObjectCollector*> table_;  // ascending type numbers
  std::vector<std::unique_ptr<IO_ObjectCollector>> owned_;
  State state_ = State::WaitObject;
  int depth_ = 0;
  IO_ObjectCollector* current_ = nullptr;
  std::uint32_t format_ = 0;
  bool object_begun_ = false;  // BeginObject was called in this decoding
  std::unique_ptr<IO_PartsCollector> parts_;
};

}  // namespace pagora
