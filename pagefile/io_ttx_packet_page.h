// The packet page part and object: a TTXPacketPage on the wire as its magazine, its
// eight control bytes, its parity state and an array of its present packets (row
// number and 40 bytes; extension packets carry their designation code in byte 0).
// OObj encodes a page it refers to (not a copy); IObjCollector fills a page, either
// its own IObj's (as a top-level object) or one set with SetTarget (as a part of a
// bigger object or an embedded object).
//
// Refusals on input, so that nothing is read or stored beyond the received bytes: a
// control block that is not 8 bytes, a magazine outside 1..8 or a parity state above 2
// fails the object; a packet that is not 40 bytes, a row above 28 or an extension
// packet whose designation code does not decode to 0..15 is left out of the page.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "pagefile/ttx_object_types.h"
#include "teletext/ttx_packet_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"

namespace pagora::IO_TTXPacketPage_NS_ {

enum Field : std::uint32_t {
  kMagazine = 1,
  kControlBlock = 2,
  kParity = 3,
  kPackets = 4,
  kPacket = 5,
  kRow = 6,
  kPacketData = 7,
};

inline constexpr IO_PartDescriptor kTable[] = {
    {PartKind::UInt, kMagazine},     {PartKind::String, kControlBlock}, {PartKind::UInt, kParity},
    {PartKind::Array, kPackets},     {PartKind::StructBegin, kPacket},  {PartKind::UInt, kRow},
    {PartKind::String, kPacketData}, {PartKind::StructEnd, kPacket},
};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  explicit OObj(std::uint32_t type = kPageFilePacketPage)
      : IO_OutputObject(type), IO_OutputPart(kTable) {
    AddPart(*this);
  }
  // The page to encode; it must stay alive and unchanged until the encoding returns.
  void SetPage(const TTXPacketPage* page) { page_ = page; }

  void BeginPart() override;
  std::uint32_t GetUInt(const IO_ElementContext& ctx) override;
  std::span<const std::uint8_t> GetString(const IO_ElementContext& ctx) override;
  bool HasItem(const IO_ElementContext& ctx) override;
  void NextItem(const IO_ElementContext& ctx) override;

 private:
  const TTXPacketPage& Page() const;

  const TTXPacketPage* page_ = nullptr;
  SeqPacketIterator packets_;
  bool has_packet_ = false;
};

class IObj final : public IO_InputObject {
 public:
  TTXPacketPage page;
};

class IObjCollector final : public IO_ObjectCollector, public IO_PartCollector {
 public:
  explicit IObjCollector(std::uint32_t type = kPageFilePacketPage)
      : IO_ObjectCollector(type), IO_PartCollector(kTable) {
    AddPart(*this);
  }
  // The page the part fills when it is used inside another object.
  void SetTarget(TTXPacketPage* page) { target_ = page; }

  void BeginObject() override;
  std::unique_ptr<IO_InputObject> TakeObject() override;
  void AbortObject() override;

  bool SetUInt(const IO_ElementContext& ctx, std::uint32_t value) override;
  bool SetString(const IO_ElementContext& ctx, std::span<const std::uint8_t> bytes) override;
  void BeginStruct(const IO_ElementContext& ctx) override;

 private:
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFF;

  std::unique_ptr<IObj> object_;
  TTXPacketPage* target_ = nullptr;
  std::uint32_t row_ = kNoRow;  // row number of the packet item being read
};

}  // namespace pagora::IO_TTXPacketPage_NS_
