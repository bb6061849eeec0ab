#include "app/monitor/on_air_pages.h"

#include <algorithm>

#include "app/monitor/monitor_field_tap.h"
#include "teletext/hamming.h"
#include "teletext/ttx_packet.h"

namespace pagora {

void OnAirPages::EndPagesInProgress() {
  for (auto& current : in_progress_) current.reset();
}

void OnAirPages::Feed(const TappedField& field) {
  if (field.sequence != last_sequence_ + 1) EndPagesInProgress();
  last_sequence_ = field.sequence;
  for (std::size_t i = 0; i < field.slot_count; ++i) {
    const std::span<const std::uint8_t> slot = field.Slot(i);
    if (slot[0] != 0x55 || slot[1] != 0x55) continue;  // a blank line
    FeedPacket(slot.subspan(3).first<kPacketSize>(), field.tick, field.utc_ms);
  }
}

OnAirPage& OnAirPages::Entry(std::uint32_t key) {
  auto at = pages_.find(key);
  if (at != pages_.end()) return at->second;
  if (pages_.size() >= kMaxPages) {
    auto oldest = std::min_element(pages_.begin(), pages_.end(), [](const auto& a, const auto& b) {
      return static_cast<std::int32_t>(a.second.last_tick - b.second.last_tick) < 0;
    });
    for (auto& current : in_progress_) {
      if (current == oldest->first) current.reset();
    }
    pages_.erase(oldest);
  }
  return pages_[key];
}

void OnAirPages::FeedPacket(std::span<const std::uint8_t, 42> packet, std::uint32_t tick,
                            std::int64_t utc_ms) {
  int magazine = 0, row = 0;
  if (!DecodeMrag(packet.first<2>(), magazine, row)) return;
  ++packets_;
  const std::span<const std::uint8_t, kPacketDataSize> data = packet.last<kPacketDataSize>();
  std::optional<std::uint32_t>& current = in_progress_[static_cast<std::size_t>(magazine & 7)];
  if (row == 0) {
    ControlBlock control;
    std::copy_n(data.begin(), kControlByteCount, control.bytes.begin());
    const std::uint32_t page_byte = control.PageByte();
    const bool serial = control.Bit(ControlBit::kMagazineSerial);
    if (serial) EndPagesInProgress();
    current.reset();
    if ((page_byte & kPageNumberDecodeError) != 0 || page_byte == 0xFF ||
        Hamming84AnyUndecodable(std::span<const std::uint8_t>(data.data(), kControlByteCount))) {
      return;
    }
    const std::uint32_t page_number = control.PageNumber(magazine);
    const std::uint16_t subcode = control.Subcode();
    const std::uint32_t key = Key(page_number, subcode);
    OnAirPage& page = Entry(key);
    if (control.Bit(ControlBit::kErasePage)) page.content.present.reset();
    std::copy(data.begin(), data.end(), page.content.rows[0].begin());
    page.content.present.set(0);
    page.content.page_number = page_number;
    page.content.national_option = control.NationalOption();
    page.subcode = subcode;
    page.control_bits = control.ControlBits();
    page.last_tick = tick;
    page.last_utc_ms = utc_ms;
    ++page.transmissions;
    current = key;
    return;
  }
  if (row >= kPageRows || !current) return;
  OnAirPage& page = pages_[*current];
  std::copy(data.begin(), data.end(), page.content.rows[static_cast<std::size_t>(row)].begin());
  page.content.present.set(static_cast<std::size_t>(row));
}

std::optional<OnAirPage> OnAirPages::Find(std::uint32_t page_number,
                                          std::optional<std::uint16_t> subcode) const {
  if (subcode) {
    const auto at = pages_.find(Key(page_number, *subcode));
    if (at == pages_.end()) return std::nullopt;
    return at->second;
  }
  const OnAirPage* latest = nullptr;
  for (auto at = pages_.lower_bound(Key(page_number, 0));
       at != pages_.end() && (at->first >> 16) == page_number; ++at) {
    if (latest == nullptr ||
        static_cast<std::int32_t>(at->second.last_tick - latest->last_tick) > 0) {
      latest = &at->second;
    }
  }
  if (latest == nullptr) return std::nullopt;
  return *latest;
}

std::vector<OnAirPages::PageSummary> OnAirPages::Summaries() const {
  std::vector<PageSummary> out;
  for (const auto& [key, page] : pages_) {
    const std::uint32_t number = key >> 16;
    if (out.empty() || out.back().page_number != number) {
      out.push_back(PageSummary{number, {}, page.last_tick, page.last_utc_ms});
    }
    PageSummary& summary = out.back();
    summary.subcodes.push_back(page.subcode);
    if (static_cast<std::int32_t>(page.last_tick - summary.last_tick) > 0) {
      summary.last_tick = page.last_tick;
      summary.last_utc_ms = page.last_utc_ms;
    }
  }
  return out;
}

}  // namespace pagora
