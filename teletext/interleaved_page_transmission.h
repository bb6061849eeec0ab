// Parallel transmission (C11 clear) with the eight magazines as independent streams:
// any page line carries the next packet of any magazine's page in progress, so the
// lines between one page's last row and the next header are not lost to fillers.
//
// Per magazine: one page in progress; its header on any line once the magazine's
// previous page is complete, its rows from the field after its header; the page is
// closed by the next header of its magazine, or by a filler header (page FF) of that
// magazine when the magazine has nothing next. Across magazines each line goes to a
// magazine with a packet ready, in proportion to the pages each magazine holds, so
// that every magazine's carousel takes about the same time. A magazine with an
// interrupted or out-of-sequence page waiting goes first until that page's header is
// out; an interrupted page cuts its magazine's carousel or out-of-sequence page in
// progress short, which is sent again whole after it. Lines where no magazine has a
// packet ready are the spare capacity.
//
// All of it happens in TakeRowPacket (TakeHeader never writes); TakeFiller writes a
// filler header of a magazine that has no page open.
//
// Threads: the Take operations run on the generator thread under the VBIManager mutex;
// they allocate nothing and free nothing (replaced pages go to the release queue).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "teletext/page_transmission.h"

namespace pagora {

class InterleavedPageTransmission final : public PageTransmission {
 public:
  static constexpr int kMagazines = 8;

  InterleavedPageTransmission(TTXCarrousel& carrousel, InterruptQueue& queue, Row0Generator& row0,
                              TransmissionStatistics& statistics, PageReleaseQueue& release);

  bool TakeHeader(LinePacket packet, std::uint32_t field, bool last_line,
                  std::uint32_t now) override;
  bool TakeRowPacket(LinePacket packet, std::uint32_t field, std::uint32_t now) override;
  void TakeFiller(LinePacket packet, std::uint32_t field, std::uint32_t now) override;

  // The page in progress of a magazine (1 to 8), or the last one sent (tests).
  const TTXTransmitPage& PageInProgress(int magazine) const;

 private:
  enum class State : std::uint8_t {
    kClosed,    // no page of the magazine is open on air
    kRows,      // header sent, packets left
    kComplete,  // every packet sent; the next header of the magazine closes the page
  };

  // A page taken from the interrupt queue or out of sequence, waiting for its
  // magazine's page in progress to complete.
  struct Held {
    TTXTransmitPage page;
    ControlBlock control;
    int magazine = 0;  // 0: none held
  };

  struct Stream {
    Stream(const TTXCarrousel& carrousel, int magazine);

    int magazine;
    State state = State::kClosed;
    TTXTransmitPage page;
    PagePacketIterator iterator;
    std::uint32_t header_field = 0;
    int placeholder_minute = -1;  // UTC minute of day for time placeholders, -1 none
    // The magazine's pages in carousel order, and its share of the lines.
    TTXCarrousel::PageIterator pages;
    std::uint32_t last_carousel_page = 0;
    std::uint32_t weight = 1;  // pages of the magazine, counted at each round
    std::uint64_t pass = 0;    // lines served, scaled by 1 / weight
    // Page number and national option of the last page, for its filler headers.
    std::uint32_t filler_page;
    std::uint8_t national_option = 0;
    // The field in which the magazine found nothing to send (no more tries in it).
    bool idle = false;
    std::uint32_t idle_field = 0;
    // The last page header, repeated as a filler when no magazine is closed.
    std::array<std::uint8_t, kPacketSize> header{};
    ControlBlock header_control;
    // The page in progress came from the interrupt queue: nothing cuts it short.
    bool interrupted = false;
    // A page cut short by an interrupted page, sent again from its header next.
    TTXTransmitPage resumed;
    ControlBlock resumed_control;
    bool resume_pending = false;
  };

  // Writes the magazine's next packet (row, header or closing filler); false when it has
  // none ready in this field.
  bool TakeFromStream(Stream& stream, LinePacket packet, std::uint32_t field, std::uint32_t now);
  // Makes the magazine's next page its page in progress; false when it has none now.
  bool ChooseNext(Stream& stream, ControlBlock& control, std::uint32_t now);
  bool ChooseFromCarrousel(const TTXCarrousel::ReadGuard& table, Stream& stream,
                           ControlBlock& control, std::uint32_t now);
  // Takes a waiting interrupted page and a due out-of-sequence page into the held slots,
  // as their shares allow.
  void HoldUrgentPages(std::uint32_t now);
  void WriteHeader(Stream& stream, LinePacket packet, ControlBlock control, std::uint32_t field,
                   std::uint32_t now);
  void WriteFillerOf(const Stream& stream, LinePacket packet);
  void Replace(Stream& stream, const TTXTransmitPage& next);
  // The stream to serve first: one whose magazine a held page waits for, or nullptr.
  Stream* UrgentStream();
  // Cuts the magazine's page in progress short for the held interrupted page.
  void CutForInterrupted();

  std::vector<Stream> streams_;  // magazine m at index m - 1
  TTXTransmitPage empty_page_;
  Held interrupted_;
  Held out_of_sequence_;
  std::uint64_t virtual_pass_ = 0;  // pass of the stream served last
  int filler_magazine_ = 1;
  // The filler of the current field, rendered once per field and magazine.
  std::array<std::uint8_t, kPacketSize> filler_{};
  bool filler_valid_ = false;
  std::uint32_t filler_field_ = 0;
  int filler_rendered_magazine_ = 0;
};

}  // namespace pagora
