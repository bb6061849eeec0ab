// The transmit page object: a TTXTransmitPage as two parts, the packet page part and
// the transmit page part (min and max subpage time, and row adaptive + 2 x clock mode).
// Carried as type 15 (Page) by the ROZ/Uzo server, as type 3 in page files, and
// embedded in page sets with timing and in WritePage commands.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "pagefile/io_ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"

namespace pagora::IO_TTXTransmitPage_NS_ {

enum Field : std::uint32_t {
  kMinSubpageTime = 1,
  kMaxSubpageTime = 2,
  kModes = 3,  // bit 0 row adaptive, bits 1 and up clock mode
};

inline constexpr IO_PartDescriptor kTable[] = {
    {PartKind::ULong, kMinSubpageTime},
    {PartKind::ULong, kMaxSubpageTime},
    {PartKind::UInt, kModes},
};

// The transmit page part.
class OPart final : public IO_OutputPart {
 public:
  OPart() : IO_OutputPart(kTable) {}
  void SetPage(const TTXTransmitPage* page) { page_ = page; }

  std::uint32_t GetUInt(const IO_ElementContext& ctx) override;
  std::uint32_t GetULong(const IO_ElementContext& ctx) override;

 private:
  const TTXTransmitPage* page_ = nullptr;
};

class OObj final : public IO_OutputObject {
 public:
  explicit OObj(std::uint32_t type = kTTXPage) : IO_OutputObject(type) {
    AddPart(packet_part_);
    AddPart(transmit_part_);
  }
  // The page to encode; it must stay alive and unchanged until the encoding returns.
  void SetPage(const TTXTransmitPage* page) {
    packet_part_.SetPage(page);
    transmit_part_.SetPage(page);
  }

 private:
  IO_TTXPacketPage_NS_::OObj packet_part_;
  OPart transmit_part_;
};

class IObj final : public IO_InputObject {
 public:
  TTXTransmitPage page;
};

// The transmit page part; fields left out keep the page's defaults.
class IPart final : public IO_PartCollector {
 public:
  IPart() : IO_PartCollector(kTable) {}
  void SetTarget(TTXTransmitPage* page) { target_ = page; }

  bool SetUInt(const IO_ElementContext& ctx, std::uint32_t value) override;
  bool SetULong(const IO_ElementContext& ctx, std::uint32_t value) override;

 private:
  TTXTransmitPage* target_ = nullptr;
};

class IObjCollector final : public IO_ObjectCollector {
 public:
  explicit IObjCollector(std::uint32_t type = kTTXPage) : IO_ObjectCollector(type) {
    AddPart(packet_part_);
    AddPart(transmit_part_);
  }
  // The page both parts fill when the object is embedded or part of another.
  void SetTarget(TTXTransmitPage* page) {
    packet_part_.SetTarget(page);
    transmit_part_.SetTarget(page);
  }

  void BeginObject() override;
  std::unique_ptr<IO_InputObject> TakeObject() override;
  void AbortObject() override;

 private:
  std::unique_ptr<IObj> object_;
  IO_TTXPacketPage_NS_::IObjCollector packet_part_;
  IPart transmit_part_;
};

}  // namespace pagora::IO_TTXTransmitPage_NS_
