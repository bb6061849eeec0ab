// The page set with timing object: a MultiTTXTransmitPage as one part holding the four
// set timings and an array of its subpages, each an embedded transmit page object.
// Carried as type 16 (PageSet) by the ROZ/Uzo server, as type 4 in page files (the
// type the repository writes), and embedded in WriteMultiPage commands.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "teletext/multi_ttx_transmit_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"
#include "ttxnet/io_ttx_transmit_page.h"

namespace pagora::IO_MultiTTXTransmitPage_NS_ {

enum Field : std::uint32_t {
  kMinTransmitTime = 1,
  kMaxTransmitTime = 2,
  kDefaultMinSubpageTime = 3,
  kDefaultMaxSubpageTime = 4,
  kSubpages = 5,
  kSubpage = 6,
};

inline constexpr IO_PartDescriptor kTable[] = {
    {PartKind::ULong, kMinTransmitTime},
    {PartKind::ULong, kMaxTransmitTime},
    {PartKind::ULong, kDefaultMinSubpageTime},
    {PartKind::ULong, kDefaultMaxSubpageTime},
    {PartKind::Array, kSubpages},
    {PartKind::Object, kSubpage},
};

class OObj final : public IO_OutputObject, public IO_OutputPart {
 public:
  explicit OObj(std::uint32_t type = kTTXPageSet) : IO_OutputObject(type), IO_OutputPart(kTable) {
    AddPart(*this);
  }
  // The set to encode; it must stay alive and unchanged until the encoding returns.
  void SetPageSet(const MultiTTXTransmitPage* set) { set_ = set; }

  std::uint32_t GetULong(const IO_ElementContext& ctx) override;
  bool HasItem(const IO_ElementContext& ctx) override;
  IO_OutputObject* GetObject(const IO_ElementContext& ctx) override;

 private:
  const MultiTTXTransmitPage* set_ = nullptr;
  IO_TTXTransmitPage_NS_::OObj subpage_;
};

class IObj final : public IO_InputObject {
 public:
  MultiTTXTransmitPage set;
};

class IObjCollector final : public IO_ObjectCollector, public IO_PartCollector {
 public:
  explicit IObjCollector(std::uint32_t type = kTTXPageSet)
      : IO_ObjectCollector(type), IO_PartCollector(kTable) {
    AddPart(*this);
  }
  // The set the part fills when the object is embedded.
  void SetTarget(MultiTTXTransmitPage* set) {
    target_ = set;
    subpage_.SetTarget(nullptr);
  }

  void BeginObject() override;
  std::unique_ptr<IO_InputObject> TakeObject() override;
  void AbortObject() override;

  bool SetULong(const IO_ElementContext& ctx, std::uint32_t value) override;
  // Each subpage item appends a new subpage with default attributes and fills it.
  IO_ObjectCollector* GetObjectCollector(const IO_ElementContext& ctx) override;

 private:
  std::unique_ptr<IObj> object_;
  MultiTTXTransmitPage* target_ = nullptr;
  IO_TTXTransmitPage_NS_::IObjCollector subpage_;
};

}  // namespace pagora::IO_MultiTTXTransmitPage_NS_
