// What the two page set objects (with and without timing) have in common: one part that
// holds, beside any fields of the set itself, an array of the subpages, each an embedded
// page object. IO_PageSetOObj encodes a set it refers to; IO_PageSetCollector fills a
// set, either its own IObj's (as a top-level object) or one set with SetTarget (as an
// embedded object), appending a new subpage for each subpage item, up to
// kMaxPageSetSubpages.
// Thread of the encoder or decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "teletext/multi_ttx_packet_page.h"
#include "teletext/ttx_packet_page.h"
#include "transport/io_object_collector.h"
#include "transport/io_output_object.h"

namespace pagora {

// Subpages a decoded set may hold; a set with more items is refused. Receivers tell the
// subpages of a set apart only by the 13-bit subcode, so no real set is larger. The
// bound matters because a subpage item costs a few bytes on the wire but a page object
// and, once a field is set, a page data block of about 1.5 KB: without it a single
// frame or page file of a few tens of MB would make the decoder allocate gigabytes.
inline constexpr std::size_t kMaxPageSetSubpages = kMaxSubpagesPerSet;

template <class Set, class SubpageOObj>
class IO_PageSetOObj : public IO_OutputObject, public IO_OutputPart {
 public:
  IO_PageSetOObj(std::uint32_t type, IO_PartTable table)
      : IO_OutputObject(type), IO_OutputPart(table) {
    AddPart(*this);
  }
  // The set to encode; it must stay alive and unchanged until the encoding returns.
  void SetPageSet(const Set* set) { set_ = set; }

  bool HasItem(const IO_ElementContext& ctx) override {
    return set_ != nullptr && ctx.index < set_->Count();
  }
  IO_OutputObject* GetObject(const IO_ElementContext& ctx) override {
    if (!HasItem(ctx)) return nullptr;
    subpage_.SetPage(&set_->Subpage(ctx.index));
    return &subpage_;
  }

 protected:
  const Set* set_ = nullptr;

 private:
  SubpageOObj subpage_;
};

// IObj holds the set it builds as its member `set`; kSubpageField is the subpage item's
// Object field.
template <class IObj, class SubpageCollector, std::uint32_t kSubpageField>
class IO_PageSetCollector : public IO_ObjectCollector, public IO_PartCollector {
 public:
  using Set = decltype(IObj::set);

  IO_PageSetCollector(std::uint32_t type, IO_PartTable table)
      : IO_ObjectCollector(type), IO_PartCollector(table) {
    AddPart(*this);
  }
  // The set the part fills when the object is embedded.
  void SetTarget(Set* set) {
    target_ = set;
    subpage_.SetTarget(nullptr);
  }

  void BeginObject() override {
    object_ = std::make_unique<IObj>();
    target_ = &object_->set;
  }
  std::unique_ptr<IO_InputObject> TakeObject() override {
    SetTarget(nullptr);
    return std::move(object_);
  }
  void AbortObject() override {
    SetTarget(nullptr);
    object_.reset();
  }

  // Each subpage item appends a new subpage through the set's Append and fills it; an
  // item beyond kMaxPageSetSubpages fails the object.
  IO_ObjectCollector* GetObjectCollector(const IO_ElementContext& ctx) override {
    if (target_ == nullptr || ctx.field != kSubpageField) return nullptr;
    if (target_->Count() >= kMaxPageSetSubpages) return nullptr;
    subpage_.SetTarget(&target_->Append(TTXPacketPage()));
    return &subpage_;
  }

 protected:
  Set* target_ = nullptr;

 private:
  std::unique_ptr<IObj> object_;
  SubpageCollector subpage_;
};

}  // namespace pagora
