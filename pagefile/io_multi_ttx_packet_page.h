// The page set object without timing: a MultiTTXPacketPage as one part holding an
// array of its subpages, each an embedded packet page object. Read from page files
// (type 2); the system itself writes page sets with timing.
// Thread of the encoder or decoder.
#pragma once

#include <cstdint>

#include "pagefile/io_page_set_object.h"
#include "pagefile/io_ttx_packet_page.h"
#include "teletext/multi_ttx_packet_page.h"

namespace pagora::IO_MultiTTXPacketPage_NS_ {

enum Field : std::uint32_t {
  kSubpages = 1,
  kSubpage = 2,
};

inline constexpr IO_PartDescriptor kTable[] = {
    {PartKind::Array, kSubpages},
    {PartKind::Object, kSubpage},
};

class OObj final : public IO_PageSetOObj<MultiTTXPacketPage, IO_TTXPacketPage_NS_::OObj> {
 public:
  explicit OObj(std::uint32_t type = kPageFilePageSet) : IO_PageSetOObj(type, kTable) {}
};

class IObj final : public IO_InputObject {
 public:
  MultiTTXPacketPage set;
};

class IObjCollector final
    : public IO_PageSetCollector<IObj, IO_TTXPacketPage_NS_::IObjCollector, kSubpage> {
 public:
  explicit IObjCollector(std::uint32_t type = kPageFilePageSet)
      : IO_PageSetCollector(type, kTable) {}
};

}  // namespace pagora::IO_MultiTTXPacketPage_NS_
