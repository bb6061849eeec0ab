// The statistics block of the transmission: what the field pass sent, counted by the
// VBIManager, the page transmission and the broadcast service packet. Written by the
// generator thread under the VBIManager mutex; readers take the same mutex.
#pragma once

#include <array>
#include <cstddef>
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

  // What resets took away, counter by counter in the order of Counters(): the console's
  // "S" display counts from its last showing, the monitor's counters from the start.
  static constexpr std::size_t kCounters = 10;
  std::array<std::uint64_t, kCounters> reset_totals{};

  std::array<RateCounter*, kCounters> Counters() {
    return {&total_slots,
            &blank_slots,
            &page_packets,
            &filler_packets,
            &pages,
            &interrupted_pages,
            &out_of_sequence_pages,
            &broadcast_service_packets,
            &broadcast_service_forced,
            &raw_packets_on_page_lines};
  }
  // The counter's total since the start, resets included; `counter` is one of this
  // block's.
  std::uint64_t SinceStart(RateCounter& counter) {
    const auto counters = Counters();
    for (std::size_t i = 0; i < kCounters; ++i) {
      if (counters[i] == &counter) return reset_totals[i] + counter.Total();
    }
    return counter.Total();
  }

  // Zeroes every counter and restarts its windows at the given tick count; the totals
  // go to reset_totals.
  void Reset(std::uint32_t now) {
    const auto counters = Counters();
    for (std::size_t i = 0; i < kCounters; ++i) {
      reset_totals[i] += counters[i]->Total();
      counters[i]->Reset(now);
    }
    page_line_packets = 0;
  }
};

}  // namespace pagora
