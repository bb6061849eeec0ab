#include "zvbi_decoder.h"

#include <libzvbi.h>

#include <algorithm>
#include <cstring>

namespace pagora::testing {

int HammingDecode84(std::uint8_t byte) {
  // Transmission order: P1 D1 P2 D2 P3 D3 P4 D4 from bit 0 up. Each check passes when
  // its bits have odd parity; a, b, c, d below are 1 for a failed check.
  const auto bit = [byte](int n) { return (byte >> n) & 1; };
  const int p1 = bit(0), d1 = bit(1), p2 = bit(2), d2 = bit(3);
  const int p3 = bit(4), d3 = bit(5), p4 = bit(6), d4 = bit(7);
  const int a = 1 ^ p1 ^ d1 ^ d3 ^ d4;
  const int b = 1 ^ p2 ^ d1 ^ d2 ^ d4;
  const int c = 1 ^ p3 ^ d1 ^ d2 ^ d3;
  const int d = 1 ^ p1 ^ d1 ^ p2 ^ d2 ^ p3 ^ d3 ^ p4 ^ d4;
  if ((a || b || c) && !d) return -1;  // two errors
  int data[4] = {d1, d2, d3, d4};
  if (a && b && c) {
    data[0] ^= 1;
  } else if (!a && b && c) {
    data[1] ^= 1;
  } else if (a && !b && c) {
    data[2] ^= 1;
  } else if (a && b && !c) {
    data[3] ^= 1;
  }
  return data[0] | data[1] << 1 | data[2] << 2 | data[3] << 3;
}

std::vector<std::array<std::uint8_t, 42>> T42Packets(std::span<const std::uint8_t> stream) {
  std::vector<std::array<std::uint8_t, 42>> packets(stream.size() / 42);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(i * 42), 42, packets[i].begin());
  }
  return packets;
}

ZvbiDecoder::ZvbiDecoder() : decoder_(vbi_decoder_new()) {
  vbi_event_handler_register(decoder_, VBI_EVENT_TTX_PAGE, &ZvbiDecoder::OnEvent, this);
}

ZvbiDecoder::~ZvbiDecoder() {
  vbi_decoder_delete(decoder_);
}

void ZvbiDecoder::OnEvent(::vbi_event* event, void* self) {
  auto* me = static_cast<ZvbiDecoder*>(self);
  ReceivedPage page;
  page.pgno = event->ev.ttx_page.pgno;
  page.subno = event->ev.ttx_page.subno;
  if (event->ev.ttx_page.raw_header) {
    std::memcpy(page.raw_header.data(), event->ev.ttx_page.raw_header, 40);
  }
  me->received_.push_back(page);
}

void ZvbiDecoder::Decode(const std::vector<std::array<std::uint8_t, 42>>& packets,
                         const std::vector<unsigned>& lines) {
  std::vector<vbi_sliced> sliced(packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    sliced[i].id = VBI_SLICED_TELETEXT_B;
    sliced[i].line = lines[i];
    std::memcpy(sliced[i].data, packets[i].data(), 42);
  }
  // The decoder wants a steady step of one frame between calls.
  timestamp_ += 0.04;
  vbi_decode(decoder_, sliced.data(), static_cast<int>(sliced.size()), timestamp_);
}

void ZvbiDecoder::FeedT42(std::span<const std::uint8_t> stream) {
  const auto packets = T42Packets(stream);
  constexpr std::size_t kPerFrame = 32;
  for (std::size_t pos = 0; pos < packets.size(); pos += kPerFrame) {
    const std::size_t n = std::min(kPerFrame, packets.size() - pos);
    std::vector<std::array<std::uint8_t, 42>> frame(
        packets.begin() + static_cast<std::ptrdiff_t>(pos),
        packets.begin() + static_cast<std::ptrdiff_t>(pos + n));
    std::vector<unsigned> lines(n);
    for (std::size_t i = 0; i < n; ++i) lines[i] = static_cast<unsigned>(i < 16 ? 7 + i : 304 + i);
    Decode(frame, lines);
  }
}

void ZvbiDecoder::FeedTs(const TsContent& ts) {
  for (const TsPes& pes : ts.pes) {
    if (pes.lines.empty()) continue;
    std::vector<std::array<std::uint8_t, 42>> packets;
    std::vector<unsigned> lines;
    for (const TsLine& line : pes.lines) {
      packets.push_back(line.packet);
      lines.push_back(line.first_field ? line.line_offset : line.line_offset + 313);
    }
    Decode(packets, lines);
  }
}

bool ZvbiDecoder::Received(int pgno, int subno) const {
  return std::any_of(received_.begin(), received_.end(), [&](const ReceivedPage& p) {
    return p.pgno == pgno && (subno < 0 || p.subno == subno);
  });
}

std::vector<std::string> ZvbiDecoder::PageText(int pgno, int subno) const {
  vbi_page page{};
  if (!vbi_fetch_vt_page(decoder_, &page, pgno, subno, VBI_WST_LEVEL_1p5, 25, FALSE)) return {};
  std::vector<std::string> rows;
  for (int row = 0; row < page.rows; ++row) {
    std::string text;
    for (int column = 0; column < page.columns; ++column) {
      const unsigned c = page.text[row * page.columns + column].unicode;
      text.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : (c == 0 ? ' ' : '?'));
    }
    rows.push_back(text);
  }
  vbi_unref_page(&page);
  return rows;
}

}  // namespace pagora::testing
