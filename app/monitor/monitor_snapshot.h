// The figures the monitor shows, copied at one moment: what the "D" display reads from
// the generator interface, what the "S" display reads from the statistics block, the
// carousel's pages with their subpage counts, and the figures of components outside the
// engine, which a MonitorSources gives.
//
// Threads: CollectSnapshot and MonitorSources run on the main thread (the thread of the
// console displays and the carousel's writers); it holds the VBIManager mutex only
// while it copies the statistics and the raw packet services' counters. A finished
// snapshot is a plain value that any thread may read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "teletext/field_pass_times.h"

namespace pagora {

class MonitorFieldTap;
class TTXCarrousel;
class TTXGeneratorInterface;
class VBIManager;

// Figures of the editorial side and the repository.
struct MonitorExternalFigures {
  struct Connections {
    std::string protocol;  // e.g. "ROZ/Uzo", "ASTET", "RAP"
    std::uint32_t count = 0;
  };
  std::vector<Connections> connections;
  std::uint64_t logons_refused = 0;
  std::uint64_t repository_writes_pending = 0;
  std::uint64_t repository_writes_failed = 0;
  // Replies to editorial commands since the start, by result code (codes with none
  // left out).
  std::vector<std::pair<std::int32_t, std::uint64_t>> replies;
  std::string version;            // the version banner
  std::int64_t start_utc_ms = 0;  // when the service started
  // Live subtitles: the pages subtitled now, and the counts since the start.
  struct Subtitle {
    std::uint32_t page = 0;
    std::string link;               // the workstation that owns the page
    bool showing = false;           // a subtitle is on display
    std::vector<std::string> rows;  // its text
  };
  std::vector<Subtitle> subtitles;
  std::uint64_t subtitles_shown = 0;
  std::uint64_t subtitle_naks = 0;
};

// What the core gives the monitor beyond the engine. Called on the main thread from
// MonitorServer::TimeSlice; the default gives nothing.
class MonitorSources {
 public:
  virtual ~MonitorSources() = default;
  virtual void FillExternalFigures(MonitorExternalFigures& /*figures*/) {}
};

struct CountAndRate {
  std::uint64_t total = 0;
  double per_second = 0;
};

struct MonitorSnapshot {
  std::uint32_t tick = 0;
  std::int64_t utc_ms = 0;

  // The card ("D"): the items in display order, label and text.
  bool has_card = false;
  bool on_air = false;
  bool in_sync = false;
  std::vector<std::pair<std::string, std::string>> card_items;

  // The transmission ("S").
  std::uint32_t field_number = 0;
  CountAndRate total_slots, blank_slots, page_packets, filler_packets, pages, interrupted_pages,
      out_of_sequence_pages, broadcast_service_packets, broadcast_service_forced,
      raw_packets_on_page_lines;
  struct Service {
    std::string name;
    CountAndRate sent;
    std::uint64_t unused = 0;
    std::size_t buffered = 0;  // a buffered service's packets waiting, and its room
    std::size_t capacity = 0;
    std::uint64_t refused = 0;  // packets refused for want of room
  };
  std::vector<Service> services;
  std::string lines_in_use;
  std::string transmission_mode;

  // The field tap.
  std::uint64_t fields_sent = 0;
  std::uint64_t fields_dropped = 0;
  std::uint64_t underflow_fields = 0;
  std::uint64_t sync_lost_fields = 0;

  FieldPassTimes::Snapshot pass_times;

  // From the log (MonitorEventCounter), and the monitor's own connections.
  std::uint64_t pages_inserted = 0, pages_changed = 0, pages_removed = 0;
  std::uint64_t link_errors = 0;
  std::size_t monitor_connections = 0;
  std::uint64_t monitor_connections_refused = 0;
  std::uint64_t monitor_connections_timed_out = 0;

  // The carousel.
  struct CarouselPage {
    std::uint32_t page_number = 0;
    std::uint32_t subpages = 0;
  };
  std::vector<CarouselPage> carousel;

  MonitorExternalFigures external;
};

MonitorSnapshot CollectSnapshot(TTXCarrousel& carrousel, VBIManager& vbi,
                                TTXGeneratorInterface& generator, const MonitorFieldTap& tap,
                                MonitorSources& sources);

}  // namespace pagora
