// The page set with timing object: a MultiTTXTransmitPage as one part holding the four
// set timings and an array of its subpages, each an embedded transmit page object.
// Carried as type 16 (PageSet) by the ROZ/Uzo server, as type 4 in page files (the
// type the repository writes), and embedded in WriteMultiPage commands.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>

#include "pagefile/io_page_set_object.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "teletext/multi_ttx_transmit_page.h"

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

class OObj final : public IO_PageSetOObj<MultiTTXTransmitPage, IO_TTXTransmitPage_NS_::OObj> {
 public:
  explicit OObj(std::uint32_t type = kTTXPageSet) : IO_PageSetOObj(type, kTable) {}

  std::uint32_t GetULong(const IO_ElementContext& ctx) override;
};

class IObj final : public IO_InputObject {
 public:
  MultiTTXTransmitPage set;
};

// Subpages get the set's default attributes when they are appended.
class IObjCollector final
    : public IO_PageSetCollector<IObj, IO_TTXTransmitPage_NS_::IObjCollector, kSubpage> {
 public:
  explicit IObjCollector(std::uint32_t type = kTTXPageSet) : IO_PageSetCollector(type, kTable) {}

  bool SetULong(const IO_ElementContext& ctx, std::uint32_t value) override;
};

}  // namespace pagora::IO_MultiTTXTransmitPage_NS_
