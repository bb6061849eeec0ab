#include "teletext/interleaved_page_transmission.h"

#include <algorithm>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/date_time.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_release_queue.h"
#include "teletext/transmission_statistics.h"

namespace pagora {
namespace {

constexpr std::size_t kControlOffset = 2;  // header control bytes after the MRAG
constexpr std::uint8_t kFillerPageByte = 0xFF;
constexpr std::uint16_t kFillerSubcode = 0x3F7E;
// A line served adds kPassScale / weight to its magazine's pass.
constexpr std::uint64_t kPassScale = 1u << 20;

std::span<std::uint8_t, 2> Mrag(LinePacket packet) {
  return packet.first<2>();
}

std::uint32_t MagazineBase(int magazine) {
  return static_cast<std::uint32_t>(magazine) << 8;
}

}  // namespace

InterleavedPageTransmission::Stream::Stream(const TTXCarrousel& carrousel, int m)
    : magazine(m),
      pages(carrousel, TTXCarrousel::PageSequenceSpec{{{MagazineBase(m), MagazineBase(m) | 0xFE}}}),
      filler_page(MagazineBase(m)) {}

InterleavedPageTransmission::InterleavedPageTransmission(TTXCarrousel& carrousel,
                                                         InterruptQueue& queue, Row0Generator& row0,
                                                         TransmissionStatistics& statistics,
                                                         PageReleaseQueue& release)
    : PageTransmission(carrousel, queue, row0, statistics, release) {
  empty_page_.SetPageNumber(0x100);
  interrupted_.page = empty_page_;
  out_of_sequence_.page = empty_page_;
  streams_.reserve(kMagazines);
  for (int m = 1; m <= kMagazines; ++m) {
    streams_.emplace_back(carrousel, m);
    streams_.back().page = empty_page_;
    streams_.back().resumed = empty_page_;
  }
}

const TTXTransmitPage& InterleavedPageTransmission::PageInProgress(int magazine) const {
  return streams_[static_cast<std::size_t>(std::clamp(magazine, 1, kMagazines) - 1)].page;
}

bool InterleavedPageTransmission::TakeHeader(LinePacket /*packet*/, std::uint32_t /*field*/,
                                             bool /*last_line*/, std::uint32_t /*now*/) {
  return false;  // headers go out with the rows, on any line
}

bool InterleavedPageTransmission::TakeRowPacket(LinePacket packet, std::uint32_t field,
                                                std::uint32_t now) {
  HoldUrgentPages(now);
  CutForInterrupted();
  unsigned tried = 0;
  // Among the streams the filter admits and not tried yet, the one furthest behind its
  // share first.
  const auto serve_lowest = [&](auto admits) {
    for (;;) {
      Stream* next = nullptr;
      for (Stream& s : streams_) {
        if ((tried & (1u << s.magazine)) == 0 && admits(s) &&
            (next == nullptr || s.pass < next->pass)) {
          next = &s;
        }
      }
      if (next == nullptr) return false;
      tried |= 1u << next->magazine;
      if (TakeFromStream(*next, packet, field, now)) {
        virtual_pass_ = next->pass;
        next->pass += kPassScale / next->weight;
        return true;
      }
    }
  };
  const auto complete = [](const Stream& s) { return s.state == State::kComplete; };
  const auto rows_or_closed = [field](const Stream& s) {
    return s.state == State::kRows
               ? field != s.header_field
               : s.state == State::kClosed && !(s.idle && s.idle_field == field);
  };

  // The magazine a held page waits for goes first, its header as soon as it can.
  if (Stream* urgent = UrgentStream();
      urgent != nullptr && serve_lowest([urgent](const Stream& s) { return &s == urgent; })) {
    return true;
  }
  // A page that completed gets its header in this field, but as late as the lines left
  // allow: its rows wait for the next field anyway, and the lines before go to rows.
  const auto pending =
      static_cast<std::uint32_t>(std::count_if(streams_.begin(), streams_.end(), complete));
  if (pending > 0 && pending >= lines_left_ && serve_lowest(complete)) return true;
  return serve_lowest(rows_or_closed) || serve_lowest(complete);
}

bool InterleavedPageTransmission::TakeFromStream(Stream& s, LinePacket packet, std::uint32_t field,
                                                 std::uint32_t now) {
  if (s.state == State::kRows) {
    // A page's rows start in the field after its header.
    if (field == s.header_field) return false;
    const int row = s.iterator.Row();
    EncodeMrag(s.magazine, row, Mrag(packet));
    const auto bytes = s.iterator.Bytes();
    const auto data = packet.last<kPacketDataSize>();
    std::copy(bytes.begin(), bytes.end(), data.begin());
    if (s.placeholder_minute >= 0 && row >= 1 && row <= 24 && s.page.IsPacketPresent(row)) {
      TTXPacketPage::FillTimePlaceholdersInRow(data, s.placeholder_minute);
    }
    statistics_->page_packets.Count(now);
    if (!s.iterator.Next()) s.state = State::kComplete;
    return true;
  }
  if (s.state == State::kClosed && s.idle && s.idle_field == field) return false;
  ControlBlock control;
  const bool was_closed = s.state == State::kClosed;
  if (ChooseNext(s, control, now)) {
    // A magazine coming back after a pause starts level with the others, not ahead.
    if (was_closed) s.pass = std::max(s.pass, virtual_pass_);
    WriteHeader(s, packet, control, field, now);
    return true;
  }
  s.idle = true;
  s.idle_field = field;
  if (s.state != State::kComplete) return false;
  // Nothing next in this magazine: a filler header of the magazine closes its page now,
  // so that decoders do not wait for the magazine's next page to complete it.
  WriteFillerOf(s, packet);
  statistics_->filler_packets.Count(now);
  s.state = State::kClosed;
  Replace(s, empty_page_);
  return true;
}

bool InterleavedPageTransmission::ChooseNext(Stream& s, ControlBlock& control, std::uint32_t now) {
  for (Held* held : {&interrupted_, &out_of_sequence_}) {
    if (held->magazine != s.magazine) continue;
    Replace(s, held->page);
    control = held->control;
    held->page = empty_page_;  // the stream holds the share now
    held->magazine = 0;
    s.interrupted = held == &interrupted_;
    return true;
  }
  s.interrupted = false;
  if (s.resume_pending && carrousel_->IsHeld(s.resumed.PageNumber() & 0xFFF)) {
    // A live subtitle owns the page now: the carousel's version stays off air.
    release_->Retire(s.resumed);
    s.resumed = empty_page_;
    s.resume_pending = false;
  }
  if (s.resume_pending) {
    Replace(s, s.resumed);
    s.resumed = empty_page_;  // the stream holds the share now
    s.resume_pending = false;
    // The transmission was counted when it was first chosen; C4 again with its rows.
    control = s.resumed_control;
    return true;
  }
  // The pin lives only while the page is chosen and copied: a commit waits for it.
  // During a commit the guard may land on the working table: no carousel page then.
  const TTXCarrousel::ReadGuard table(*carrousel_);
  return table.OnFrontTable() && ChooseFromCarrousel(table, s, control, now);
}

bool InterleavedPageTransmission::ChooseFromCarrousel(const TTXCarrousel::ReadGuard& table,
                                                      Stream& s, ControlBlock& control,
                                                      std::uint32_t now) {
  CarrouselPageSet* entry = nullptr;
  std::uint32_t page_number = 0;
  for (int i = 0; i < kMaxCandidates; ++i) {
    page_number = s.pages.Next(table);
    if (page_number == 0) break;  // no page in the magazine
    CarrouselPageSet* candidate = table.Entry(page_number);
    if (candidate != nullptr && !carrousel_->IsHeld(page_number) &&
        TimeReached(now, candidate->EarliestNextTransmission())) {
      entry = candidate;
      break;
    }
  }
  TTXTransmitPage* subpage = entry != nullptr ? entry->TakeSubpageToSend(now) : nullptr;
  if (subpage == nullptr) return false;
  if (s.last_carousel_page == 0 || page_number <= s.last_carousel_page) {
    // A new round of the magazine: its share follows the pages it holds now.
    s.weight = std::max<std::uint32_t>(1, s.pages.Count(table));
  }
  s.last_carousel_page = page_number;
  Replace(s, *subpage);
  control = s.page.Control();
  control.SetBit(ControlBit::kInterruptedSequence, false);
  ApplyChangeRules(*entry, control);
  return true;
}

void InterleavedPageTransmission::HoldUrgentPages(std::uint32_t now) {
  if (interrupted_.magazine == 0 && interrupted_credit_ >= interrupted_ratio_.denominator &&
      queue_->Pop(interrupted_.page)) {
    // C9 was set when the page was queued.
    interrupted_.control = interrupted_.page.Control();
    interrupted_.magazine = interrupted_.page.Magazine();
    streams_[static_cast<std::size_t>(interrupted_.magazine - 1)].idle = false;
    statistics_->interrupted_pages.Count(now);
    interrupted_credit_ -= interrupted_ratio_.denominator;
  }
  if (out_of_sequence_.magazine == 0 &&
      out_of_sequence_credit_ >= out_of_sequence_ratio_.denominator) {
    const TTXCarrousel::ReadGuard table(*carrousel_);
    if (!table.OnFrontTable()) return;
    CarrouselPageSet* entry = carrousel_->TakeOutOfSequencePage(table, now, out_of_sequence_.page);
    if (entry == nullptr) return;
    ControlBlock& control = out_of_sequence_.control;
    control = out_of_sequence_.page.Control();
    control.SetBit(ControlBit::kInterruptedSequence, true);
    ApplyChangeRules(*entry, control);
    out_of_sequence_.magazine = out_of_sequence_.page.Magazine();
    streams_[static_cast<std::size_t>(out_of_sequence_.magazine - 1)].idle = false;
    statistics_->out_of_sequence_pages.Count(now);
    out_of_sequence_credit_ -= out_of_sequence_ratio_.denominator;
  }
}

void InterleavedPageTransmission::CutForInterrupted() {
  if (interrupted_.magazine == 0) return;
  Stream& s = streams_[static_cast<std::size_t>(interrupted_.magazine - 1)];
  const bool same_page = (s.page.PageNumber() & 0xFFF) == (interrupted_.page.PageNumber() & 0xFFF);
  // An interrupted page in progress gives way only to its own new version (the next
  // subtitle on its page).
  if (s.state != State::kRows || (s.interrupted && !same_page)) return;
  // A new version of the cut page itself replaces it; another page is sent again. The
  // stream keeps its share in `page` until the held page replaces it.
  if (!same_page) {
    if (!s.resumed.SharesDataWith(empty_page_)) release_->Retire(s.resumed);
    s.resumed = s.page;
    s.resumed_control = s.header_control;
    s.resume_pending = true;
  }
  // Its next header, the held page's, ends the page on air.
  s.state = State::kComplete;
}

InterleavedPageTransmission::Stream* InterleavedPageTransmission::UrgentStream() {
  for (const Held* held : {&interrupted_, &out_of_sequence_}) {
    if (held->magazine != 0) return &streams_[static_cast<std::size_t>(held->magazine - 1)];
  }
  return nullptr;
}

void InterleavedPageTransmission::Replace(Stream& s, const TTXTransmitPage& next) {
  // The empty page needs no retiring: empty_page_ keeps its block.
  if (!s.page.SharesDataWith(next) && !s.page.SharesDataWith(empty_page_)) release_->Retire(s.page);
  s.page = next;
}

void InterleavedPageTransmission::WriteHeader(Stream& s, LinePacket packet, ControlBlock control,
                                              std::uint32_t field, std::uint32_t now) {
  s.placeholder_minute = -1;
  if (s.page.ClockMode() == TTXTransmitPage::kClockWithPlaceholder) {
    const CivilTime utc = Clock::Now().Utc();
    s.placeholder_minute = utc.hour * 60 + utc.minute;
  }
  control.SetBit(ControlBit::kMagazineSerial, false);
  EncodeMrag(s.magazine, 0, Mrag(packet));
  std::copy(control.bytes.begin(), control.bytes.end(), packet.begin() + kControlOffset);
  const std::uint32_t page_number = s.page.PageNumber() & 0xFFF;
  WriteHeaderText(packet, page_number);
  std::copy(packet.begin(), packet.end(), s.header.begin());
  s.header_control = control;

  s.iterator.SetRowAdaptive(RowAdaptive());
  s.iterator.Reset(s.page, s.page.RowAdaptive());
  // The stream always stands on the packet it sends next.
  s.state = s.iterator.Next() ? State::kRows : State::kComplete;
  s.header_field = field;
  s.filler_page = page_number;
  s.national_option = s.page.NationalOption();

  statistics_->pages.Count(now);
  statistics_->page_packets.Count(now);
  for (auto [credit, ratio] : {std::pair{&interrupted_credit_, &interrupted_ratio_},
                               std::pair{&out_of_sequence_credit_, &out_of_sequence_ratio_}}) {
    *credit += ratio->numerator;
    if (*credit > ratio->denominator + ratio->numerator) *credit = ratio->denominator;
  }
}

void InterleavedPageTransmission::WriteFillerOf(const Stream& s, LinePacket packet) {
  // Page FF of the magazine, with the header text and national option of its last page.
  ControlBlock control;
  control.SetPageByte(kFillerPageByte);
  control.SetSubcode(kFillerSubcode);
  control.SetNationalOption(s.national_option);
  EncodeMrag(s.magazine, 0, Mrag(packet));
  std::copy(control.bytes.begin(), control.bytes.end(), packet.begin() + kControlOffset);
  WriteHeaderText(packet, s.filler_page);
}

void InterleavedPageTransmission::TakeFiller(LinePacket packet, std::uint32_t field,
                                             std::uint32_t now) {
  // A filler header may only be of a magazine with no page open: it would end that page.
  for (int k = 0; k < kMagazines; ++k) {
    const int m = (filler_magazine_ - 1 + k) % kMagazines + 1;
    const Stream& s = streams_[static_cast<std::size_t>(m - 1)];
    if (s.state != State::kClosed) continue;
    filler_magazine_ = m;
    if (!filler_valid_ || filler_field_ != field || filler_rendered_magazine_ != m) {
      WriteFillerOf(s, LinePacket(filler_));
      filler_valid_ = true;
      filler_field_ = field;
      filler_rendered_magazine_ = m;
    }
    std::copy(filler_.begin(), filler_.end(), packet.begin());
    statistics_->filler_packets.Count(now);
    return;
  }
  // Every magazine has a page open, and each of them sent its header in this field (a
  // page with rows due would have taken the line). Its header again costs nothing: no
  // row of the page has gone out, so a decoder that starts the page again loses none.
  for (const Stream& s : streams_) {
    if (s.state == State::kRows && s.header_field == field) {
      std::copy(s.header.begin(), s.header.end(), packet.begin());
      statistics_->filler_packets.Count(now);
      return;
    }
  }
  // Not reached: a page in progress outside its header's field always has a packet ready.
  WriteFillerOf(streams_[static_cast<std::size_t>(filler_magazine_ - 1)], packet);
  statistics_->filler_packets.Count(now);
}

}  // namespace pagora
