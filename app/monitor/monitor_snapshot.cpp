#include "app/monitor/monitor_snapshot.h"

#include <mutex>

#include "app/monitor/monitor_field_tap.h"
#include "inserter/ttx_generator_interface.h"
#include "platform/clock.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/transmission_statistics.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

CountAndRate Figures(RateCounter& counter, std::uint32_t now) {
  return CountAndRate{counter.Total(), counter.Rate(now)};
}

// The total since the start: the console's "S" display resets the block, the monitor's
// counters never go back.
CountAndRate Figures(TransmissionStatistics& statistics, RateCounter& counter, std::uint32_t now) {
  return CountAndRate{statistics.SinceStart(counter), counter.Rate(now)};
}

}  // namespace

MonitorSnapshot CollectSnapshot(TTXCarrousel& carrousel, VBIManager& vbi,
                                TTXGeneratorInterface& generator, const MonitorFieldTap& tap,
                                MonitorSources& sources) {
  MonitorSnapshot s;
  const Clock& clock = Clock::Now();
  s.tick = clock.TickCount();
  s.utc_ms = clock.UtcEpochMs();

  // The "D" items, except the two that the console display resets when it reads them
  // (sync lost, underflow): those come from the field tap, which counts every field.
  s.has_card = generator.HasCard();
  s.on_air = generator.OnAir();
  s.in_sync = s.has_card && (tap.LastStatus() & driver::kStatusInSync) != 0;
  s.card_items = {
      {"In Sync", generator.StatusText(TTXGeneratorInterface::kInSync)},
      {"Is Bypassing", generator.StatusText(TTXGeneratorInterface::kIsBypassing)},
      {"External Video", generator.StatusText(TTXGeneratorInterface::kExternalVideo)},
      {"IRQ Count", generator.StatusText(TTXGeneratorInterface::kIrqCount)},
      {"Packet Count", generator.StatusText(TTXGeneratorInterface::kPacketCount)},
      {"Missing Packet Count", generator.StatusText(TTXGeneratorInterface::kMissingPacketCount)},
  };

  s.lines_in_use = vbi.LinesInUse().Print();
  s.transmission_mode =
      vbi.PageTransmission().Mode() == TransmissionMode::kSerial ? "Serial" : "Parallel";

  // Copies under the mutex; the rates are worked out on the copies after it.
  TransmissionStatistics statistics;
  struct ServiceCopy {
    std::string name;
    RateCounter sent;
    std::uint64_t unused = 0;
    std::size_t buffered = 0;
    std::size_t capacity = 0;
    std::uint64_t refused = 0;
  };
  std::vector<ServiceCopy> services;
  services.reserve(8);
  {
    std::lock_guard lock(vbi.Mutex());
    statistics = vbi.Statistics();
    s.field_number = vbi.FieldNumber();
    const EnhancedPacketManager& manager = vbi.EnhancedPackets();
    for (std::size_t i = 0; i < manager.HandlerCount(); ++i) {
      EnhancedPacketHandler* handler = manager.Handler(i);
      services.push_back(ServiceCopy{handler->Name(), handler->SentCounter(),
                                     handler->UnusedCounter().Total(), handler->BufferedPackets(),
                                     handler->BufferCapacity(), handler->RefusedPackets()});
    }
  }
  const std::uint32_t now = s.tick;
  s.total_slots = Figures(statistics, statistics.total_slots, now);
  s.blank_slots = Figures(statistics, statistics.blank_slots, now);
  s.page_packets = Figures(statistics, statistics.page_packets, now);
  s.filler_packets = Figures(statistics, statistics.filler_packets, now);
  s.pages = Figures(statistics, statistics.pages, now);
  s.interrupted_pages = Figures(statistics, statistics.interrupted_pages, now);
  s.out_of_sequence_pages = Figures(statistics, statistics.out_of_sequence_pages, now);
  s.broadcast_service_packets = Figures(statistics, statistics.broadcast_service_packets, now);
  s.broadcast_service_forced = Figures(statistics, statistics.broadcast_service_forced, now);
  s.raw_packets_on_page_lines = Figures(statistics, statistics.raw_packets_on_page_lines, now);
  for (ServiceCopy& service : services) {
    s.services.push_back(MonitorSnapshot::Service{
        std::move(service.name), Figures(service.sent, now), service.unused, service.buffered,
        service.capacity, service.refused});
  }

  s.pass_times = vbi.PassTimes().Read();
  s.fields_sent = tap.Fields();
  s.fields_dropped = tap.Dropped();
  s.underflow_fields = tap.UnderflowFields();
  s.sync_lost_fields = tap.SyncLostFields();

  // The carousel's working table is the main thread's to read.
  for (std::uint32_t page = carrousel.NextPageAfter(TTXCarrousel::kFirstPage - 1);
       page != TTXCarrousel::kNoPage && page <= 0x8FF; page = carrousel.NextPageAfter(page)) {
    s.carousel.push_back(MonitorSnapshot::CarouselPage{page, carrousel.SubpageCount(page)});
  }
  sources.FillExternalFigures(s.external);
  return s;
}

}  // namespace pagora
