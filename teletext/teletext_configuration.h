// The configuration items of the group "Teletext" that belong to the VBI manager and
// the interrupt queue: "Page Lines", "Framing Code", "Row 0", "Language" and "Interrupt
// Queue Size" (items 0 to 4). A change of the page lines disables the card, changes the
// lines and makes the card's insert lines follow them, then enables the card again.
//
// Main thread only. The header and language hold the VBI manager's mutex for the access
// only; the card is never called with the mutex held.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/configuration_group.h"

namespace pagora {

class InsertLineControl;
class InterruptQueue;
class VBIManager;

class TeletextConfiguration final : public ConfigurationGroup {
 public:
  // card null: no card, the page lines cannot change.
  TeletextConfiguration(VBIManager& vbi, InterruptQueue& interrupt_queue,
                        InsertLineControl* card)
      : vbi_(vbi), interrupt_queue_(interrupt_queue), card_(card) {}

  ConfigurationReply Get(std::uint32_t item, ConfigurationPath path) override;
  ConfigurationReply Set(std::uint32_t item, ConfigurationPath path, std::string_view value,
                         const ConfigurationCaller& caller) override;

 private:
  ConfigurationReply SetPageLines(std::string_view value);

  VBIManager& vbi_;
  InterruptQueue& interrupt_queue_;
  InsertLineControl* card_;
};

}  // namespace pagora
