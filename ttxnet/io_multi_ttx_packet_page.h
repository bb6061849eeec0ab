// The page set object without timing: a MultiTTXPacketPage as one part holding an
// array of its subpages, each an embedded packet page object. Read from page files
// (type 2); the system itself writes page sets with timing.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "teletext/multi_ttx_packet_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"
#include "ttxnet/io_ttx_packet_page.h"

namespace pagora::IO_MultiTTXPacketPage_NS_ {

enum Field : std::uint32_t {
  kSubpages = 1,
  kSubpage = 2,
};

inline constexpr IO_PartDescriptor kTable[] = {
    {PartKind::Array, kSubpages},
    {PartKind::Object, kSubpage},
};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  explicit OObj(std::uint32_t type = kPageFilePageSet)
      : IO_OutputObject(type), IO_OutputPart(kTable) {
    AddPart(*this);
  }
  // The set to encode; it must stay alive and unchanged until the encoding returns.
  void SetPageSet(const MultiTTXPacketPage* set) { set_ = set; }

  bool HasItem(const IO_ElementContext& ctx) override;
  IO_OutputObject* GetObject(const IO_ElementContext& ctx) override;

 private:
  const MultiTTXPacketPage* set_ = nullptr;
  IO_TTXPacketPage_NS_::OObj subpage_;
};

class IObj final : public IO_InputObject {
 public:
  MultiTTXPacketPage set;
};

class IObjCollector final : public IO_ObjectCollector, public IO_PartCollector {
 public:
  explicit IObjCollector(std::uint32_t type = kPageFilePageSet)
      : IO_ObjectCollector(type), IO_PartCollector(kTable) {
    AddPart(*this);
  }

  void BeginObject() override;
  std::unique_ptr<IO_InputObject> TakeObject() override;
  void AbortObject() override;

  // Each subpage item appends a new empty subpage and fills it.
  IO_ObjectCollector* GetObjectCollector(const IO_ElementContext& ctx) override;

 private:
  std::unique_ptr<IObj> object_;
  IO_TTXPacketPage_NS_::IObjCollector subpage_;
};

}  // namespace pagora::IO_MultiTTXPacketPage_NS_
