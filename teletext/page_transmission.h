// The page in progress and the choice of the next page: interrupted pages from the
// InterruptQueue, timed pages due out of sequence, and the carousel in page-number
// order, each source held to its share by a credit. SerialPageTransmission sends headers
// with the magazine serial bit C11 set, ParallelPageTransmission with it clear.
//
// Threads: the Take operations run on the generator thread under the VBIManager mutex.
// The settings (ratios, row-adaptive switch) are changed through the
// PageTransmissionManager, which holds the same mutex.
#pragma once

#include <array>
#include <cstdint>

#include "teletext/line_provider.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_packet.h"
#include "teletext/ttx_packet_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

class CarrouselPageSet;
class InterruptQueue;
class PageReleaseQueue;
class Row0Generator;
struct TransmissionStatistics;

class PageTransmission {
 public:
  // A share of the header opportunities: numerator / denominator.
  struct Ratio {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
  };
  static constexpr std::uint32_t kRatioDenominator = 1000000;
  // Carousel candidates looked at per header opportunity.
  static constexpr int kMaxCandidates = 50;

  // Replaced pages in progress are retired into `release`, never dropped on the field
  // pass.
  PageTransmission(TTXCarrousel& carrousel, InterruptQueue& queue, Row0Generator& row0,
                   TransmissionStatistics& statistics, PageReleaseQueue& release);
  virtual ~PageTransmission() = default;
  PageTransmission(const PageTransmission&) = delete;
  PageTransmission& operator=(const PageTransmission&) = delete;

  // Writes the header of a new page; only on the last page line of a field, at most
  // once per field, and only when the previous page is complete.
  virtual bool TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                          std::uint32_t now) = 0;
  // Writes the header of an interrupted page waiting in the queue in place of the next
  // row of a carousel or out-of-sequence page in progress, which is cut short and sent
  // again whole after the interrupted pages: an interrupted page does not wait for the
  // page in progress to end. Same line rules as TakeHeader; asked before TakeRowPacket.
  virtual bool TakeInterruptingHeader(LinePacket /*packet*/, std::uint32_t /*field*/,
                                      bool /*last_line*/, std::uint32_t /*now*/) {
    return false;
  }
  // Writes the next packet of the page in progress; nothing in the header's field.
  virtual bool TakeRowPacket(LinePacket packet, std::uint32_t field, std::uint32_t now) = 0;
  // Writes a time-filling header of page FF; always writes.
  virtual void TakeFiller(LinePacket packet, std::uint32_t field, std::uint32_t now) = 0;

  // Shares in percent (0 to 100; false otherwise). The ratio becomes
  // floor(p / 100 * 1000000) / 1000000 and the credit one page's worth, none for 0 %.
  bool SetInterruptedPercent(double percent);
  bool SetOutOfSequencePercent(double percent);
  double InterruptedPercent() const;
  double OutOfSequencePercent() const;
  Ratio InterruptedRatio() const { return interrupted_ratio_; }
  Ratio OutOfSequenceRatio() const { return out_of_sequence_ratio_; }

  // Page lines left in the field, this one included (the manager's count before each
  // line); only the interleaved transmission plans with it.
  void SetLinesLeft(std::uint32_t lines) { lines_left_ = lines; }

  void SetRowAdaptive(bool on) { iterator_.SetRowAdaptive(on); }
  bool RowAdaptive() const { return iterator_.RowAdaptive(); }

 protected:
  static bool SetPercent(double percent, Ratio& ratio, std::uint32_t& credit);
  static double Percent(const Ratio& ratio);
  // C8 only in the first round of subpages since the last write, C4 only on the first
  // transmission; counts the transmission.
  static void ApplyChangeRules(CarrouselPageSet& entry, ControlBlock& control);
  static void SetMagazineSerial(LinePacket packet, bool on);
  static void SetNationalOption(LinePacket packet, std::uint8_t option);
  // The Row0Generator's text for the page number at the current local time, with parity.
  void WriteHeaderText(LinePacket packet, std::uint32_t page_number);

  TTXCarrousel* carrousel_;
  InterruptQueue* queue_;
  Row0Generator* row0_;
  TransmissionStatistics* statistics_;
  PageReleaseQueue* release_;
  PagePacketIterator iterator_;
  Ratio interrupted_ratio_;
  std::uint32_t interrupted_credit_ = 1;
  Ratio out_of_sequence_ratio_;
  std::uint32_t out_of_sequence_credit_ = 1;
  std::uint32_t lines_left_ = 1;
};

class SerialPageTransmission : public PageTransmission {
 public:
  SerialPageTransmission(TTXCarrousel& carrousel, InterruptQueue& queue, Row0Generator& row0,
                         TransmissionStatistics& statistics, PageReleaseQueue& release);

  bool TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                  std::uint32_t now) override;
  bool TakeInterruptingHeader(LinePacket packet, std::uint32_t field, bool last_line,
                              std::uint32_t now) override;
  bool TakeRowPacket(LinePacket packet, std::uint32_t field, std::uint32_t now) override;
  void TakeFiller(LinePacket packet, std::uint32_t field, std::uint32_t now) override;

  // The page in progress (tests, diagnostics).
  const TTXTransmitPage& PageInProgress() const { return page_; }
  // The page number and magazine whose header text the filler shows.
  std::uint32_t FillerPageNumber() const { return filler_page_; }

 protected:
  // Rebuilds the filler's address and header text unless done in this field already;
  // true when it did.
  bool RefreshFiller(std::uint32_t field);
  void CopyFiller(LinePacket packet, std::uint32_t now);

  bool HeaderSentIn(std::uint32_t field) const;
  // Takes a waiting interrupted page as the page in progress when the one in progress
  // may be cut short (it is no interrupted page and has packets left); the cut page
  // waits to be sent again. False, changing nothing, otherwise.
  bool CutInInterrupted(ControlBlock& control, std::uint32_t now);
  // Makes the next page of the three sources the page in progress and gives the control
  // bytes of its header; false when no source has a page to send now.
  bool ChoosePage(ControlBlock& control, std::uint32_t now);
  // Writes the header of the page in progress (C11 set) and starts its rows.
  void WriteHeader(LinePacket packet, ControlBlock control, std::uint32_t field, std::uint32_t now);

  std::array<std::uint8_t, kPacketSize> filler_{};

 private:
  // Each makes its source's next page the page in progress and gives the control bytes
  // of its header; false when the source has nothing to send now.
  bool ChooseInterrupted(ControlBlock& control, std::uint32_t now);
  // The page an interrupted page cut short, again with its header's control bytes.
  bool ChooseResumed(ControlBlock& control);
  bool ChooseOutOfSequence(const TTXCarrousel::ReadGuard& table, ControlBlock& control,
                           std::uint32_t now);
  bool ChooseFromCarrousel(const TTXCarrousel::ReadGuard& table, ControlBlock& control,
                           std::uint32_t now);
  // Makes `next` the page in progress; the share of the one it replaces is retired.
  void ReplacePageInProgress(const TTXTransmitPage& next);

  TTXCarrousel::PageIterator pages_;
  TTXTransmitPage page_;
  // An empty page numbered 100, shared into page_ when no page can be sent: clearing
  // page_ in place could allocate on the field pass.
  TTXTransmitPage empty_page_;
  // Where the interrupt queue and the out-of-sequence query copy a page before it
  // replaces the page in progress; empty in between.
  TTXTransmitPage incoming_;
  // The page in progress came from the interrupt queue: nothing cuts it short.
  bool interrupted_in_progress_ = false;
  // A page cut short by an interrupted page, with the control bytes of its header; sent
  // again from its header after the interrupted pages.
  TTXTransmitPage resumed_;
  ControlBlock resumed_control_;
  bool resume_pending_ = false;
  // The control bytes of the last header of a page.
  ControlBlock sent_control_;
  bool header_sent_ = false;
  std::uint32_t header_field_ = 0;
  // UTC minute of day for the time placeholders of the page in progress, -1 for none.
  int placeholder_minute_ = -1;
  bool filler_refreshed_ = false;
  std::uint32_t filler_field_ = 0;
  std::uint32_t filler_page_ = 0x100;
  int filler_magazine_ = 1;
  std::uint8_t filler_national_option_ = 0;
};

// A header ends only the page of its own magazine (C11 clear): after a page's rows, the
// first filler or a header of another magazine is preceded by a filler header of the
// page's magazine (page FF, the page's national option), so that decoders complete the
// page at once instead of when its magazine next comes round.
class ParallelPageTransmission final : public SerialPageTransmission {
 public:
  using SerialPageTransmission::SerialPageTransmission;

  bool TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                  std::uint32_t now) override;
  // The cut page's magazine stays open until its header comes again.
  bool TakeInterruptingHeader(LinePacket packet, std::uint32_t field, bool last_line,
                              std::uint32_t now) override;
  void TakeFiller(LinePacket packet, std::uint32_t field, std::uint32_t now) override;

 private:
  void WriteClosingFiller(LinePacket packet, std::uint32_t now);

  // The page whose magazine no header has closed since its header; magazine 0 for none.
  struct OpenPage {
    int magazine = 0;
    std::uint8_t national_option = 0;
    std::uint32_t page_number = 0;
  };
  OpenPage open_;
  // A page chosen when its magazine's predecessor still had to be closed: its header
  // goes out at the next header opportunity.
  bool header_pending_ = false;
  ControlBlock pending_control_;
};

}  // namespace pagora
