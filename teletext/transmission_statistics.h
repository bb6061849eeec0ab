// The statistics block of the transmission: what the field pass sent, counted by the
// VBIManager, the page transmission and the broadcast service packet. Written by the
// generator thread under the VBIManager mutex; readers take the same mutex.
#pragma once

#include <cstdint>

#include "app/rate_counter.h"

namespace pagora {

struct TransmissionStatistics {
  RateCounter total_slots{10000};
  RateCounter blank_slots{10000};
  std::uint64_t page_line_packets = 0;
  RateCounter page_packets{60000};
  RateCounter filler_packets{60000};
  RateCounter pages{60000};
  RateCounter interrupted_pages{60000};
  RateCounter out_of_sequence_pages{60000};
  RateCounter broadcast_service_packets{60000};
  RateCounter broadcast_service_forced{60000};
  RateCounter raw_packets_on_page_lines{60000};

  // Zeroes every counter and restarts its windows at the given tick count.
  void Reset(std::uint32_t now) {
    for (RateCounter* c : {&total_slots, &blank_slots, &page_packets, &filler_packets, &pages,
                           &interrupted_pages, &out_of_sequence_pages, &broadcast_service_packets,
                           &broadcast_service_forced, &raw_packets_on_page_lines}) {
      c->Reset(now);
    }
    page_line_packets = 0;
  }
};

}  // namespace pagora
