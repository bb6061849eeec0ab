// The monitor's answers as text: the Prometheus text format of /metrics, the JSON of
// /api/status and /api/pages, and the monitor page. Pure functions over copies; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/monitor/monitor_snapshot.h"
#include "app/monitor/on_air_pages.h"

namespace pagora {

// The text with every byte that is not part of a UTF-8 sequence replaced by U+FFFD.
std::string Utf8WithReplacement(std::string_view text);
// A label value of the text format: UTF-8 (with replacement), backslash, double quote
// and line feed escaped.
std::string PrometheusLabelValue(std::string_view value);

std::string FormatMetrics(const MonitorSnapshot& snapshot, std::size_t pages_seen_on_air);
std::string FormatStatusJson(const MonitorSnapshot& snapshot);
// The carousel's pages with their subpage counts, joined with what went on air; the
// time since then is counted to now_tick.
std::string FormatPagesJson(const MonitorSnapshot& snapshot,
                            const std::vector<OnAirPages::PageSummary>& on_air,
                            std::uint32_t now_tick);
// One page as received: its rows as text (UTF-8) and its header figures.
std::string FormatPageJson(const OnAirPage& page);
// Three hexadecimal digits.
std::string PageNumberText(std::uint32_t page_number);

const std::string& MonitorPageHtml();

}  // namespace pagora
