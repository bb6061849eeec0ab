#include "teletext/page_transmission.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/clock.h"
#include "teletext/carrousel_page_set.h"
#include "teletext/date_time.h"
#include "teletext/hamming.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_release_queue.h"
#include "teletext/row0_generator.h"
#include "teletext/transmission_statistics.h"

namespace pagora {
namespace {

constexpr std::size_t kControlOffset = 2;  // header control bytes after the MRAG
constexpr std::size_t kHeaderTextOffset = kControlOffset + kControlByteCount;
constexpr std::uint8_t kPlaceholderByte = 0x9B;
constexpr std::uint32_t kFillerPageByte = 0xFF;
constexpr std::uint16_t kFillerSubcode = 0x3F7E;

std::span<std::uint8_t, 2> Mrag(LinePacket packet) {
  return packet.first<2>();
}

}  // namespace

// --- PageTransmission ----------------------------------------------------------------

PageTransmission::PageTransmission(TTXCarrousel& carrousel, InterruptQueue& queue,
                                   Row0Generator& row0, TransmissionStatistics& statistics,
                                   PageReleaseQueue& release)
    : carrousel_(&carrousel),
      queue_(&queue),
      row0_(&row0),
      statistics_(&statistics),
      release_(&release) {}

bool PageTransmission::SetPercent(double percent, Ratio& ratio, std::uint32_t& credit) {
  if (!(percent >= 0.0 && percent <= 100.0)) return false;  // NaN too
  ratio.numerator = static_cast<std::uint32_t>(std::floor(percent / 100.0 * kRatioDenominator));
  ratio.denominator = kRatioDenominator;
  // A share of 0 means never: a full credit would still let one page through.
  credit = ratio.numerator == 0 ? 0 : ratio.denominator;
  return true;
}

double PageTransmission::Percent(const Ratio& ratio) {
  return static_cast<double>(ratio.numerator) / static_cast<double>(ratio.denominator) * 100.0;
}

bool PageTransmission::SetInterruptedPercent(double percent) {
  return SetPercent(percent, interrupted_ratio_, interrupted_credit_);
}

bool PageTransmission::SetOutOfSequencePercent(double percent) {
  return SetPercent(percent, out_of_sequence_ratio_, out_of_sequence_credit_);
}

double PageTransmission::InterruptedPercent() const {
  return Percent(interrupted_ratio_);
}
double PageTransmission::OutOfSequencePercent() const {
  return Percent(out_of_sequence_ratio_);
}

// --- SerialPageTransmission ------------------------------------------------------------

SerialPageTransmission::SerialPageTransmission(TTXCarrousel& carrousel, InterruptQueue& queue,
                                               Row0Generator& row0,
                                               TransmissionStatistics& statistics,
                                               PageReleaseQueue& release)
    : PageTransmission(carrousel, queue, row0, statistics, release),
      pages_(carrousel, TTXCarrousel::PageSequenceSpec{{{0x100, 0x8FE}}}) {
  empty_page_.SetPageNumber(0x100);
  page_ = empty_page_;
  resumed_ = empty_page_;

  ControlBlock control;
  control.SetPageByte(static_cast<std::uint8_t>(kFillerPageByte));
  control.SetSubcode(kFillerSubcode);
  control.SetBit(ControlBit::kMagazineSerial, true);
  EncodeMrag(filler_magazine_, 0, std::span<std::uint8_t, kPacketSize>(filler_).first<2>());
  std::copy(control.bytes.begin(), control.bytes.end(), filler_.begin() + kControlOffset);
  std::fill(filler_.begin() + kHeaderTextOffset, filler_.end(), OddParity(' '));
}

bool SerialPageTransmission::TakeRowPacket(LinePacket packet, std::uint32_t field,
                                           std::uint32_t now) {
  if (header_sent_ && field == header_field_) return false;
  if (!iterator_.Next()) return false;
  const int row = iterator_.Row();
  EncodeMrag(page_.Magazine(), row, Mrag(packet));
  const auto bytes = iterator_.Bytes();
  const auto data = packet.last<kPacketDataSize>();
  std::copy(bytes.begin(), bytes.end(), data.begin());
  if (placeholder_minute_ >= 0 && row >= 1 && row <= 24 && page_.IsPacketPresent(row)) {
    TTXPacketPage::FillTimePlaceholdersInRow(data, placeholder_minute_);
  }
  statistics_->page_packets.Count(now);
  return true;
}

void SerialPageTransmission::ReplacePageInProgress(const TTXTransmitPage& next) {
  // The empty page needs no retiring: empty_page_ keeps its block.
  if (!page_.SharesDataWith(next) && !page_.SharesDataWith(empty_page_)) release_->Retire(page_);
  page_ = next;
}

bool SerialPageTransmission::ChooseInterrupted(ControlBlock& control, std::uint32_t now) {
  if (interrupted_credit_ < interrupted_ratio_.denominator || !queue_->Pop(incoming_)) {
    return false;
  }
  ReplacePageInProgress(incoming_);
  incoming_ = empty_page_;  // page_ holds the share now
  // C9 was set when the page was queued.
  control = page_.Control();
  interrupted_in_progress_ = true;
  statistics_->interrupted_pages.Count(now);
  interrupted_credit_ -= interrupted_ratio_.denominator;
  return true;
}

bool SerialPageTransmission::CutInInterrupted(ControlBlock& control, std::uint32_t now) {
  PagePacketIterator rest = iterator_;
  if (!rest.Next()) return false;  // complete: TakeHeader takes the queue's page anyway
  if (interrupted_in_progress_) {
    // An interrupted page in progress gives way only to its own new version (the next
    // subtitle on its page); a page it cut still waits to be sent again.
    if (queue_->NextPageNumber() != (page_.PageNumber() & 0xFFF)) return false;
    return ChooseInterrupted(control, now);
  }
  // Kept aside while the interrupted page is on air: page_ keeps its share, so the cut
  // page is not retired when the interrupted page replaces it.
  if (!resumed_.SharesDataWith(empty_page_)) release_->Retire(resumed_);
  resumed_ = page_;
  resumed_control_ = sent_control_;
  if (!ChooseInterrupted(control, now)) {
    resumed_ = empty_page_;  // page_ still holds the share
    return false;
  }
  resume_pending_ = true;
  if ((resumed_.PageNumber() & 0xFFF) == (page_.PageNumber() & 0xFFF)) {
    // A new version of the cut page itself replaces it.
    release_->Retire(resumed_);
    resumed_ = empty_page_;
    resume_pending_ = false;
  }
  return true;
}

bool SerialPageTransmission::ChooseResumed(ControlBlock& control) {
  if (!resume_pending_) return false;
  resume_pending_ = false;
  if (carrousel_->IsHeld(resumed_.PageNumber() & 0xFFF)) {
    // A live subtitle owns the page now: the carousel's version stays off air.
    if (!resumed_.SharesDataWith(empty_page_)) release_->Retire(resumed_);
    resumed_ = empty_page_;
    return false;
  }
  ReplacePageInProgress(resumed_);
  resumed_ = empty_page_;  // page_ holds the share now
  // The transmission was counted when it was first chosen; C4 again with its rows again.
  control = resumed_control_;
  interrupted_in_progress_ = false;
  return true;
}

bool SerialPageTransmission::ChooseOutOfSequence(const TTXCarrousel::ReadGuard& table,
                                                 ControlBlock& control, std::uint32_t now) {
  if (out_of_sequence_credit_ < out_of_sequence_ratio_.denominator) return false;
  CarrouselPageSet* entry = carrousel_->TakeOutOfSequencePage(table, now, incoming_);
  if (entry == nullptr) return false;
  ReplacePageInProgress(incoming_);
  incoming_ = empty_page_;
  interrupted_in_progress_ = false;
  control = page_.Control();
  control.SetBit(ControlBit::kInterruptedSequence, true);
  ApplyChangeRules(*entry, control);
  statistics_->out_of_sequence_pages.Count(now);
  out_of_sequence_credit_ -= out_of_sequence_ratio_.denominator;
  return true;
}

bool SerialPageTransmission::ChooseFromCarrousel(const TTXCarrousel::ReadGuard& table,
                                                 ControlBlock& control, std::uint32_t now) {
  CarrouselPageSet* entry = nullptr;
  std::uint32_t page_number = 0;
  for (int i = 0; i < kMaxCandidates; ++i) {
    page_number = pages_.Next(table);
    if (page_number == 0) break;  // no page at all
    CarrouselPageSet* candidate = table.Entry(page_number);
    if (candidate != nullptr && !carrousel_->IsHeld(page_number) &&
        TimeReached(now, candidate->EarliestNextTransmission())) {
      entry = candidate;
      break;
    }
  }
  const TTXTransmitPage* subpage = entry != nullptr ? entry->TakeSubpageToSend(now) : nullptr;
  if (subpage == nullptr) {
    ReplacePageInProgress(empty_page_);
    interrupted_in_progress_ = false;
    return false;
  }
  ReplacePageInProgress(*subpage);
  interrupted_in_progress_ = false;
  filler_page_ = page_number;
  filler_magazine_ = page_.Magazine();
  filler_national_option_ = page_.NationalOption();
  control = page_.Control();
  control.SetBit(ControlBit::kInterruptedSequence, false);
  ApplyChangeRules(*entry, control);
  return true;
}

void PageTransmission::ApplyChangeRules(CarrouselPageSet& entry, ControlBlock& control) {
  if (!entry.InFirstRoundSinceChange()) control.SetBit(ControlBit::kUpdateIndicator, false);
  if (entry.TransmissionsSinceChange() != 0) control.SetBit(ControlBit::kErasePage, false);
  entry.CountTransmission();
}

void PageTransmission::WriteHeaderText(LinePacket packet, std::uint32_t page_number) {
  auto text = packet.last<kHeaderTextSize>();
  row0_->Render(DateTime::LocalNow(), page_number, text);
  AddOddParity(text);
}

bool SerialPageTransmission::HeaderSentIn(std::uint32_t field) const {
  return header_sent_ && field == header_field_;
}

bool SerialPageTransmission::ChoosePage(ControlBlock& control, std::uint32_t now) {
  // The pin lives only while the page is chosen and copied: a commit waits for it.
  // During a commit the guard may land on the working table: no carousel page then.
  const TTXCarrousel::ReadGuard table(*carrousel_);
  return ChooseInterrupted(control, now) || ChooseResumed(control) ||
         (table.OnFrontTable() &&
          (ChooseOutOfSequence(table, control, now) || ChooseFromCarrousel(table, control, now)));
}

void SerialPageTransmission::WriteHeader(LinePacket packet, ControlBlock control,
                                         std::uint32_t field, std::uint32_t now) {
  placeholder_minute_ = -1;
  if (page_.ClockMode() == TTXTransmitPage::kClockWithPlaceholder) {
    const CivilTime utc = Clock::Now().Utc();
    placeholder_minute_ = utc.hour * 60 + utc.minute;
  }

  control.SetBit(ControlBit::kMagazineSerial, true);
  EncodeMrag(page_.Magazine(), 0, Mrag(packet));
  std::copy(control.bytes.begin(), control.bytes.end(), packet.begin() + kControlOffset);
  WriteHeaderText(packet, page_.PageNumber() & 0xFFF);

  iterator_.Reset(page_, page_.RowAdaptive());
  sent_control_ = control;
  header_sent_ = true;
  header_field_ = field;

  statistics_->pages.Count(now);
  statistics_->page_packets.Count(now);

  for (auto [credit, ratio] : {std::pair{&interrupted_credit_, &interrupted_ratio_},
                               std::pair{&out_of_sequence_credit_, &out_of_sequence_ratio_}}) {
    *credit += ratio->numerator;
    if (*credit > ratio->denominator + ratio->numerator) *credit = ratio->denominator;
  }
}

bool SerialPageTransmission::TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                                        std::uint32_t now) {
  if (!last_line || HeaderSentIn(field)) return false;
  ControlBlock control;
  if (!ChoosePage(control, now)) return false;
  WriteHeader(packet, control, field, now);
  return true;
}

bool SerialPageTransmission::TakeInterruptingHeader(LinePacket packet, std::uint32_t field,
                                                    bool last_line, std::uint32_t now) {
  if (!last_line || HeaderSentIn(field)) return false;
  ControlBlock control;
  if (!CutInInterrupted(control, now)) return false;
  WriteHeader(packet, control, field, now);
  return true;
}

bool SerialPageTransmission::RefreshFiller(std::uint32_t field) {
  if (filler_refreshed_ && field == filler_field_) return false;
  const LinePacket filler(filler_);
  EncodeMrag(filler_magazine_, 0, Mrag(filler));
  // The header text is that page's: shown in its national character set.
  SetNationalOption(filler, filler_national_option_);
  WriteHeaderText(filler, filler_page_);
  filler_refreshed_ = true;
  filler_field_ = field;
  return true;
}

void SerialPageTransmission::CopyFiller(LinePacket packet, std::uint32_t now) {
  std::copy(filler_.begin(), filler_.end(), packet.begin());
  statistics_->filler_packets.Count(now);
}

void SerialPageTransmission::TakeFiller(LinePacket packet, std::uint32_t field, std::uint32_t now) {
  RefreshFiller(field);
  CopyFiller(packet, now);
}

void PageTransmission::SetMagazineSerial(LinePacket packet, bool on) {
  ControlBlock control;
  std::copy_n(packet.begin() + kControlOffset, kControlByteCount, control.bytes.begin());
  control.SetBit(ControlBit::kMagazineSerial, on);
  std::copy(control.bytes.begin(), control.bytes.end(), packet.begin() + kControlOffset);
}

void PageTransmission::SetNationalOption(LinePacket packet, std::uint8_t option) {
  ControlBlock control;
  std::copy_n(packet.begin() + kControlOffset, kControlByteCount, control.bytes.begin());
  control.SetNationalOption(option);
  std::copy(control.bytes.begin(), control.bytes.end(), packet.begin() + kControlOffset);
}

// --- ParallelPageTransmission ------------------------------------------------------------

bool ParallelPageTransmission::TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                                          std::uint32_t now) {
  if (!last_line || HeaderSentIn(field)) return false;
  ControlBlock control = pending_control_;
  const bool chosen = header_pending_ || ChoosePage(control, now);
  header_pending_ = false;
  // Only a header of its own magazine ends a page here. The rows of the last page
  // ended just now: unless the next header is of its magazine, close that magazine
  // first and send the chosen page's header at the next opportunity.
  const TTXTransmitPage& page = PageInProgress();
  if (open_.magazine != 0 && (!chosen || page.Magazine() != open_.magazine)) {
    WriteClosingFiller(packet, now);
    header_pending_ = chosen;
    pending_control_ = control;
    return true;
  }
  if (!chosen) return false;
  WriteHeader(packet, control, field, now);
  SetMagazineSerial(packet, false);
  open_ = {page.Magazine(), page.NationalOption(), page.PageNumber() & 0xFFF};
  return true;
}

bool ParallelPageTransmission::TakeInterruptingHeader(LinePacket packet, std::uint32_t field,
                                                      bool last_line, std::uint32_t now) {
  if (!last_line || HeaderSentIn(field) || header_pending_) return false;
  ControlBlock control;
  if (!CutInInterrupted(control, now)) return false;
  WriteHeader(packet, control, field, now);
  SetMagazineSerial(packet, false);
  const TTXTransmitPage& page = PageInProgress();
  open_ = {page.Magazine(), page.NationalOption(), page.PageNumber() & 0xFFF};
  return true;
}

void ParallelPageTransmission::TakeFiller(LinePacket packet, std::uint32_t field,
                                          std::uint32_t now) {
  // The rows of the page in progress are done (a filler is never asked for before):
  // the first filler after them closes the page's magazine.
  if (open_.magazine != 0) {
    WriteClosingFiller(packet, now);
    return;
  }
  if (RefreshFiller(field)) SetMagazineSerial(LinePacket(filler_), false);
  CopyFiller(packet, now);
}

void ParallelPageTransmission::WriteClosingFiller(LinePacket packet, std::uint32_t now) {
  // Page FF of the closed page's magazine, with its national option and header text.
  std::copy(filler_.begin(), filler_.end(), packet.begin());
  EncodeMrag(open_.magazine, 0, Mrag(packet));
  SetMagazineSerial(packet, false);
  SetNationalOption(packet, open_.national_option);
  WriteHeaderText(packet, open_.page_number);
  statistics_->filler_packets.Count(now);
  open_ = {};
}

}  // namespace pagora
