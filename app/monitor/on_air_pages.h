// The pages as a decoder receives them: the packets of the tapped fields, decoded per
// magazine into the page in progress (rows 0..24), subpages kept apart by subcode, with
// the time each was last on air. A header ends the page in progress of its magazine
// (in serial transmission, of every magazine); a header with the erase bit clears the
// rows the page had; time-filling headers (page FF) end the page without starting one.
// A field missing between two fed ones (the tap dropped it) ends every page in
// progress: the rows after the gap may belong to a page whose header was lost.
//
// Threads: not synchronised; the monitor uses it under its own mutex.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "teletext/page_renderer.h"

namespace pagora {

struct TappedField;

struct OnAirPage {
  PageRowsContent content;
  std::uint16_t subcode = 0;
  std::uint8_t control_bits = 0;
  std::uint32_t last_tick = 0;
  std::int64_t last_utc_ms = 0;
  std::uint64_t transmissions = 0;  // headers seen
};

class OnAirPages {
 public:
  // Subpages kept at most; beyond it the one longest off air goes.
  static constexpr std::size_t kMaxPages = 4096;

  // Every slot that carries a packet (clock run-in present).
  void Feed(const TappedField& field);
  // Ends every page in progress.
  void EndPagesInProgress();
  // One 42-byte packet (address and data) seen at the given time.
  void FeedPacket(std::span<const std::uint8_t, 42> packet, std::uint32_t tick,
                  std::int64_t utc_ms);

  // The subpage with that subcode, or the one last on air when subcode is empty.
  std::optional<OnAirPage> Find(std::uint32_t page_number,
                                std::optional<std::uint16_t> subcode = std::nullopt) const;
  // Page number -> subpages seen, their subcodes and the last time on air.
  struct PageSummary {
    std::uint32_t page_number = 0;
    std::vector<std::uint16_t> subcodes;
    std::uint32_t last_tick = 0;
    std::int64_t last_utc_ms = 0;
  };
  std::vector<PageSummary> Summaries() const;
  std::size_t Size() const { return pages_.size(); }
  std::uint64_t PacketsDecoded() const { return packets_; }

 private:
  static std::uint32_t Key(std::uint32_t page_number, std::uint16_t subcode) {
    return page_number << 16 | subcode;
  }
  OnAirPage& Entry(std::uint32_t key);

  std::map<std::uint32_t, OnAirPage> pages_;
  // The page in progress per magazine (index 0 is magazine 8); nullopt when none.
  std::array<std::optional<std::uint32_t>, 8> in_progress_{};
  std::uint64_t packets_ = 0;
  std::uint64_t last_sequence_ = 0;
};

}  // namespace pagora
