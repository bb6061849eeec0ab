#include "app/monitor/monitor_format.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace pagora {
namespace {

using nlohmann::json;

// Names come from outside (a RAP service's name, a page's text): bytes that are not
// UTF-8 are written as U+FFFD rather than making the writer fail.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json Figures(const CountAndRate& figures) {
  return json{{"total", figures.total}, {"per_second", figures.per_second}};
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class MetricsWriter {
 public:
  // Times in seconds since 1970 need more than the stream's six digits.
  MetricsWriter() { out_.precision(15); }
  void Metric(std::string_view name, std::string_view type, std::string_view help) {
    out_ << "# HELP pagora_" << name << ' ' << help << "\n# TYPE pagora_" << name << ' ' << type
         << '\n';
    name_ = name;
  }
  template <typename Value>
  void Sample(Value value, std::string_view labels = {}) {
    SampleOf(name_, value, labels);
  }
  // A sample of another name than the metric's (a histogram's _bucket, _sum, _count).
  template <typename Value>
  void SampleOf(std::string_view name, Value value, std::string_view labels = {}) {
    out_ << "pagora_" << name;
    if (!labels.empty()) out_ << '{' << labels << '}';
    out_ << ' ' << value << '\n';
  }
  std::string Text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::string name_;
};

std::string Label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + PrometheusLabelValue(value) + "\"";
}

}  // namespace

std::string Utf8WithReplacement(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t min = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      c = lead & 0x1Fu;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0Fu;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07u;
      min = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0u) == 0x80u;
      c = c << 6 | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8 either.
    valid = valid && c >= min && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for the one byte
      ++i;
    }
  }
  return out;
}

std::string PrometheusLabelValue(std::string_view raw) {
  const std::string value = Utf8WithReplacement(raw);
  std::string out;
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string PageNumberText(std::uint32_t page_number) {
  char text[8];
  std::snprintf(text, sizeof text, "%03X", page_number & 0xFFFu);
  return text;
}

std::string FormatMetrics(const MonitorSnapshot& s, std::size_t pages_seen_on_air) {
  MetricsWriter m;
  m.Metric("on_air", "gauge", "1 while the generator thread sends fields to the card.");
  m.Sample(s.on_air ? 1 : 0);
  m.Metric("in_sync", "gauge", "1 while the card reports video sync.");
  m.Sample(s.in_sync ? 1 : 0);
  m.Metric("fields_sent_total", "counter", "Video fields handed to the card.");
  m.Sample(s.fields_sent);
  m.Metric("field_number", "gauge", "Field number of the last field pass.");
  m.Sample(s.field_number);
  m.Metric("underflows_total", "counter", "Fields for which the card reported a buffer underflow.");
  m.Sample(s.underflow_fields);
  m.Metric("sync_lost_total", "counter", "Fields for which the card reported lost sync.");
  m.Sample(s.sync_lost_fields);
  m.Metric("slots_total", "counter", "VBI slots filled, packets and blank lines.");
  m.Sample(s.total_slots.total);
  m.Metric("packets_total", "counter", "Packets sent by kind.");
  m.Sample(s.page_packets.total, "kind=\"page\"");
  m.Sample(s.filler_packets.total, "kind=\"filler\"");
  m.Sample(s.broadcast_service_packets.total, "kind=\"8/30\"");
  m.Sample(s.raw_packets_on_page_lines.total, "kind=\"raw_on_page_lines\"");
  m.Sample(s.blank_slots.total, "kind=\"blank\"");
  m.Metric("broadcast_service_forced_total", "counter", "Packets 8/30 sent before their time.");
  m.Sample(s.broadcast_service_forced.total);
  m.Metric("rap_packets_total", "counter", "Raw packets sent per RAP service.");
  for (const MonitorSnapshot::Service& service : s.services) {
    m.Sample(service.sent.total, Label("service", service.name));
  }
  m.Metric("rap_unused_opportunities_total", "counter",
           "Chances to send a raw packet left unused.");
  for (const MonitorSnapshot::Service& service : s.services) {
    m.Sample(service.unused, Label("service", service.name));
  }
  m.Metric("rap_buffered_packets", "gauge", "Packets waiting in a RAP service's buffer.");
  for (const MonitorSnapshot::Service& service : s.services) {
    m.Sample(service.buffered, Label("service", service.name));
  }
  m.Metric("rap_buffer_capacity_packets", "gauge", "Packets a RAP service's buffer holds.");
  for (const MonitorSnapshot::Service& service : s.services) {
    m.Sample(service.capacity, Label("service", service.name));
  }
  m.Metric("rap_refused_packets_total", "counter",
           "Packets a RAP service refused because its buffer was full.");
  for (const MonitorSnapshot::Service& service : s.services) {
    m.Sample(service.refused, Label("service", service.name));
  }
  // Seconds, as the text format wants them; the buckets are cumulative.
  m.Metric("field_pass_seconds", "histogram",
           "Time of a field pass, the wait for the VBI manager included.");
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < FieldPassTimes::kBuckets; ++i) {
    cumulative += s.pass_times.counts[i];
    std::ostringstream bound;
    if (i < FieldPassTimes::kBounds.size()) {
      bound << static_cast<double>(FieldPassTimes::kBounds[i]) / 1e6;
    } else {
      bound << "+Inf";
    }
    m.SampleOf("field_pass_seconds_bucket", cumulative, Label("le", bound.str()));
  }
  m.SampleOf("field_pass_seconds_sum", static_cast<double>(s.pass_times.sum_us) / 1e6);
  m.SampleOf("field_pass_seconds_count", cumulative);
  m.Metric("pages_total", "counter", "Pages sent.");
  m.Sample(s.pages.total);
  m.Metric("pages_per_second", "gauge", "Pages sent per second.");
  m.Sample(s.pages.per_second);
  m.Metric("interrupted_pages_total", "counter", "Interrupted pages sent.");
  m.Sample(s.interrupted_pages.total);
  m.Metric("out_of_sequence_pages_total", "counter", "Out of sequence pages sent.");
  m.Sample(s.out_of_sequence_pages.total);
  // The card's own counters; the card counts from its start.
  for (const auto& [label, text] : s.card_items) {
    std::string name;
    if (label == "Missing Packet Count") name = "card_missing_packets_total";
    if (label == "Packet Count") name = "card_packets_total";
    if (label == "IRQ Count") name = "card_interrupts_total";
    if (name.empty() || text.empty() || text == "N/A") continue;
    m.Metric(name, "counter", "As the card counts it.");
    m.Sample(text);
  }
  m.Metric("connections", "gauge", "Open editorial and raw packet connections by protocol.");
  for (const auto& c : s.external.connections) m.Sample(c.count, Label("protocol", c.protocol));
  m.Metric("logons_refused_total", "counter", "Logons refused.");
  m.Sample(s.external.logons_refused);
  m.Metric("editorial_commands_total", "counter",
           "Editorial commands answered, by the result code of the reply.");
  for (const auto& [code, count] : s.external.replies) {
    m.Sample(count, Label("result", std::to_string(code)));
  }
  m.Metric("page_updates_total", "counter", "Pages inserted, changed or removed by a link.");
  m.Sample(s.pages_inserted, "kind=\"inserted\"");
  m.Sample(s.pages_changed, "kind=\"changed\"");
  m.Sample(s.pages_removed, "kind=\"removed\"");
  m.Metric("link_errors_total", "counter", "Errors of the communication links and servers.");
  m.Sample(s.link_errors);
  m.Metric("subtitles_shown_total", "counter", "Live subtitles put on air (Newfor Display).");
  m.Sample(s.external.subtitles_shown);
  m.Metric("subtitle_naks_total", "counter", "Newfor messages refused (NAK).");
  m.Sample(s.external.subtitle_naks);
  m.Metric("subtitle_pages_showing", "gauge", "Subtitle pages with a subtitle on display.");
  m.Sample(static_cast<std::uint64_t>(
      std::count_if(s.external.subtitles.begin(), s.external.subtitles.end(),
                    [](const MonitorExternalFigures::Subtitle& t) { return t.showing; })));
  m.Metric("repository_pending_pages", "gauge",
           "Pages whose latest change is not stored in the repository yet.");
  m.Sample(s.external.repository_writes_pending);
  m.Metric("repository_failed_writes_total", "counter",
           "Attempts to store a page file that failed.");
  m.Sample(s.external.repository_writes_failed);
  m.Metric("carousel_pages", "gauge", "Pages in the carousel.");
  m.Sample(s.carousel.size());
  m.Metric("monitor_pages_on_air", "gauge", "Subpages the monitor has seen on air.");
  m.Sample(pages_seen_on_air);
  m.Metric("monitor_fields_dropped_total", "counter", "Fields the monitor had no room for.");
  m.Sample(s.fields_dropped);
  m.Metric("monitor_connections", "gauge", "Open connections of the monitor.");
  m.Sample(s.monitor_connections);
  m.Metric("monitor_connections_refused_total", "counter",
           "Monitor connections closed or refused to make room for new ones.");
  m.Sample(s.monitor_connections_refused);
  m.Metric("monitor_connections_timed_out_total", "counter",
           "Monitor connections closed for a request or answer not done in time.");
  m.Sample(s.monitor_connections_timed_out);
  m.Metric("build_info", "gauge", "The version of the running program; always 1.");
  m.Sample(1, Label("version", s.external.version));
  m.Metric("start_time_seconds", "gauge", "When the service started, seconds since 1970 UTC.");
  m.Sample(static_cast<double>(s.external.start_utc_ms) / 1000.0);
  return m.Text();
}

std::string FormatStatusJson(const MonitorSnapshot& s) {
  json card = json::object();
  for (const auto& [label, text] : s.card_items) card[label] = text;
  json services = json::array();
  for (const MonitorSnapshot::Service& service : s.services) {
    services.push_back({{"name", service.name},
                        {"sent", Figures(service.sent)},
                        {"unused", service.unused},
                        {"buffered", service.buffered},
                        {"capacity", service.capacity},
                        {"refused", service.refused}});
  }
  json connections = json::object();
  for (const auto& c : s.external.connections) connections[c.protocol] = c.count;
  json out = {
      {"utc_ms", s.utc_ms},
      {"has_card", s.has_card},
      {"on_air", s.on_air},
      {"in_sync", s.in_sync},
      {"card", card},
      {"fields",
       {{"sent", s.fields_sent},
        {"number", s.field_number},
        {"underflows", s.underflow_fields},
        {"sync_lost", s.sync_lost_fields},
        {"dropped_by_monitor", s.fields_dropped}}},
      {"statistics",
       {{"pages_in_carousel", s.carousel.size()},
        {"vbi_lines", s.lines_in_use},
        {"transmission_mode", s.transmission_mode},
        {"total_packets", Figures(s.total_slots)},
        {"blank_packets", Figures(s.blank_slots)},
        {"page_packets", Figures(s.page_packets)},
        {"raw_packets_on_page_lines", Figures(s.raw_packets_on_page_lines)},
        {"filler_packets", Figures(s.filler_packets)},
        {"pages", Figures(s.pages)},
        {"interrupted_pages", Figures(s.interrupted_pages)},
        {"out_of_sequence_pages", Figures(s.out_of_sequence_pages)},
        {"broadcast_service_packets", Figures(s.broadcast_service_packets)},
        {"broadcast_service_forced", Figures(s.broadcast_service_forced)}}},
      {"services", services},
      {"connections", connections},
      {"logons_refused", s.external.logons_refused},
      {"link_errors", s.link_errors},
      {"page_updates",
       {{"inserted", s.pages_inserted},
        {"changed", s.pages_changed},
        {"removed", s.pages_removed}}},
      {"monitor_connections", s.monitor_connections},
      {"repository",
       {{"writes_pending", s.external.repository_writes_pending},
        {"writes_failed", s.external.repository_writes_failed}}},
  };
  json subtitles = json::array();
  for (const MonitorExternalFigures::Subtitle& t : s.external.subtitles) {
    subtitles.push_back({{"page", PageNumberText(t.page)},
                         {"link", t.link},
                         {"showing", t.showing},
                         {"rows", t.rows}});
  }
  out["subtitles"] = {{"pages", subtitles},
                      {"shown", s.external.subtitles_shown},
                      {"naks", s.external.subtitle_naks}};
  return Dump(out);
}

std::string FormatPagesJson(const MonitorSnapshot& s,
                            const std::vector<OnAirPages::PageSummary>& on_air,
                            std::uint32_t now_tick) {
  json pages = json::array();
  auto seen = on_air.begin();
  for (const MonitorSnapshot::CarouselPage& page : s.carousel) {
    while (seen != on_air.end() && seen->page_number < page.page_number) ++seen;
    json entry = {{"page", PageNumberText(page.page_number)}, {"subpages", page.subpages}};
    if (seen != on_air.end() && seen->page_number == page.page_number) {
      json subcodes = json::array();
      for (std::uint16_t subcode : seen->subcodes) subcodes.push_back(subcode);
      entry["on_air_subcodes"] = subcodes;
      entry["last_on_air_utc_ms"] = seen->last_utc_ms;
      entry["last_on_air_seconds_ago"] =
          static_cast<double>(static_cast<std::int32_t>(now_tick - seen->last_tick)) / 1000.0;
    } else {
      entry["on_air_subcodes"] = json::array();
      entry["last_on_air_utc_ms"] = nullptr;
      entry["last_on_air_seconds_ago"] = nullptr;
    }
    pages.push_back(std::move(entry));
  }
  return Dump(json{{"utc_ms", s.utc_ms}, {"pages", pages}});
}

std::string FormatPageJson(const OnAirPage& page) {
  const PageCells cells = DecodePageCells(page.content);
  json rows = json::array();
  for (const auto& row : cells) {
    std::string text;
    for (const PageCell& cell : row) AppendUtf8(text, cell.mosaic ? U' ' : cell.character);
    rows.push_back(std::move(text));
  }
  return Dump(json{{"page", PageNumberText(page.content.page_number)},
                   {"subcode", page.subcode},
                   {"control_bits", page.control_bits},
                   {"national_option", page.content.national_option},
                   {"transmissions", page.transmissions},
                   {"last_on_air_utc_ms", page.last_utc_ms},
                   {"rows", rows}});
}

const std::string& MonitorPageHtml() {
  static const std::string html = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Pagora monitor</title>
<meta name="viewport" content="width=device-width">
<style>
body { margin: 0; background: #202020; color: #e0e0e0; font: 14px sans-serif;
       display: flex; align-items: flex-start; }
/* The page keeps its 480:500 shape and fills the height, or 60% of the width. */
#screen { flex: none; display: block; width: min(60vw, 96vh); height: auto;
          aspect-ratio: 480 / 500; image-rendering: pixelated; }
#side { flex: 1; min-width: 0; padding: 8px 8px 8px 20px; overflow: auto; max-height: 100vh;
        box-sizing: border-box; }
h3 { margin: 10px 0 4px; }
table { border-collapse: collapse; }
td, th { padding: 1px 8px; text-align: left; }
.bad { color: #ff6060; font-weight: bold; } .good { color: #60ff60; }
.bad::before { content: "\25CF  "; }
#pages tr { cursor: pointer; } #pages tr.chosen { background: #404080; }
</style></head>
<body>
<img id="screen" alt="page on air" width="480" height="500" src="/page.png?page=100">
<div id="side">
<h3>On air</h3>
<table id="status">
<tr><td>On air</td><td id="on_air">-</td></tr>
<tr><td>Sync</td><td id="in_sync">-</td></tr>
<tr><td>Underflows</td><td id="underflows">-</td></tr>
<tr><td>Sync losses</td><td id="sync_lost">-</td></tr>
<tr><td>Fields sent</td><td id="fields">-</td></tr>
<tr><td>Pages/s</td><td id="pages_rate">-</td></tr>
<tr><td>Page packets/s</td><td id="packets_rate">-</td></tr>
<tr><td>Filler packets/s</td><td id="filler_rate">-</td></tr>
<tr><td>Interrupted pages</td><td id="interrupted">-</td></tr>
<tr><td>Out of sequence pages</td><td id="oos">-</td></tr>
<tr><td>VBI lines</td><td id="lines">-</td></tr>
</table>
<h3>Links</h3>
<table>
<tbody id="connections"></tbody>
<tr><td>Refused logons</td><td id="logons_refused">-</td></tr>
<tr><td>Link errors</td><td id="link_errors">-</td></tr>
<tr><td>Page files waiting</td><td id="writes_pending">-</td></tr>
<tr><td>Page files not written</td><td id="writes_failed">-</td></tr>
</table>
<h3>Subtitles</h3>
<table><thead><tr><th>Page</th><th>Subtitle on display</th></tr></thead>
<tbody id="subtitles"></tbody>
<tr><td>Shown</td><td id="subtitles_shown">-</td></tr>
<tr><td>Refused (NAK)</td><td id="subtitle_naks">-</td></tr>
</table>
<h3>RAP services</h3>
<table><thead><tr><th>Service</th><th>Packets/s</th><th>Unused</th><th>Buffer</th><th>Refused</th></tr></thead>
<tbody id="services"></tbody></table>
<p><label><input type="checkbox" id="reveal"> Reveal</label> Page <span id="chosen">100</span></p>
<h3>Pages</h3>
<table><thead><tr><th>Page</th><th>Subpages</th><th>Last on air</th></tr></thead>
<tbody id="pages"></tbody></table>
</div>
<script>
"use strict";
const params = new URLSearchParams(location.search);
let chosen = /^[1-8][0-9A-Fa-f]{2}$/.test(params.get("page") || "") ? params.get("page").toUpperCase() : "100";
let flashOn = true;
const kRecent = 60000;  // a count that rose this long ago still shows red
const seen = new Map();   // figure -> {value, rose}
function text(id, value) { document.getElementById(id).textContent = value; }
// Red while the figure rose in the last minute.
function rising(key, value) {
  const now = Date.now();
  const last = seen.get(key);
  if (last === undefined) { seen.set(key, {value: value, rose: value > 0 ? now : 0}); return value > 0; }
  if (value > last.value) last.rose = now;
  last.value = value;
  return last.rose !== 0 && now - last.rose < kRecent;
}
function mark(cell, bad) { cell.className = bad ? "bad" : ""; }
function figure(id, value, bad) { const cell = document.getElementById(id); cell.textContent = value; mark(cell, bad); }
function showPage() {
  flashOn = !flashOn;
  const reveal = document.getElementById("reveal").checked ? 1 : 0;
  const next = new Image();
  next.onload = () => { document.getElementById("screen").src = next.src; };
  next.src = "/page.png?page=" + chosen + "&flash=" + (flashOn ? 1 : 0) + "&reveal=" + reveal +
             "&t=" + Date.now();
}
function choose(page) { chosen = page; text("chosen", page); showPage(); }
function row(body, cells) {
  const r = body.insertRow();
  for (const c of cells) {
    const cell = r.insertCell();
    cell.textContent = c.text;
    if (c.bad) cell.className = "bad";
  }
  return r;
}
async function update() {
  try {
    const s = await (await fetch("/api/status", {cache: "no-store"})).json();
    const onAir = document.getElementById("on_air");
    onAir.textContent = s.on_air ? "Yes" : "No"; onAir.className = s.on_air ? "good" : "bad";
    const sync = document.getElementById("in_sync");
    sync.textContent = s.in_sync ? "Yes" : "No"; sync.className = s.in_sync ? "good" : "bad";
    figure("underflows", s.fields.underflows, rising("underflows", s.fields.underflows));
    figure("sync_lost", s.fields.sync_lost, rising("sync_lost", s.fields.sync_lost));
    text("fields", s.fields.sent);
    text("pages_rate", s.statistics.pages.per_second.toFixed(2));
    text("packets_rate", s.statistics.page_packets.per_second.toFixed(2));
    text("filler_rate", s.statistics.filler_packets.per_second.toFixed(2));
    text("interrupted", s.statistics.interrupted_pages.total);
    text("oos", s.statistics.out_of_sequence_pages.total);
    text("lines", s.statistics.vbi_lines);
    const links = document.getElementById("connections");
    links.replaceChildren();
    for (const [protocol, count] of Object.entries(s.connections)) {
      row(links, [{text: protocol + " connections"}, {text: String(count)}]);
    }
    figure("logons_refused", s.logons_refused, rising("logons_refused", s.logons_refused));
    figure("link_errors", s.link_errors, rising("link_errors", s.link_errors));
    text("writes_pending", s.repository.writes_pending);
    // A page file not written is a change that a restart would lose: red while any is.
    figure("writes_failed", s.repository.writes_failed, s.repository.writes_failed > 0);
    const subtitles = document.getElementById("subtitles");
    subtitles.replaceChildren();
    for (const page of s.subtitles.pages) {
      row(subtitles, [{text: page.page}, {text: page.showing ? page.rows.join(" / ") : "(cleared)"}]);
    }
    text("subtitles_shown", s.subtitles.shown);
    figure("subtitle_naks", s.subtitles.naks, rising("subtitle_naks", s.subtitles.naks));
    const services = document.getElementById("services");
    services.replaceChildren();
    for (const service of s.services) {
      const refusedRising = rising("refused " + service.name, service.refused);
      row(services, [{text: service.name}, {text: service.sent.per_second.toFixed(2)},
                     {text: String(service.unused)},
                     {text: service.capacity > 0 ? service.buffered + "/" + service.capacity : "-"},
                     {text: String(service.refused), bad: refusedRising}]);
    }
    const p = await (await fetch("/api/pages", {cache: "no-store"})).json();
    const body = document.getElementById("pages");
    body.replaceChildren();
    for (const page of p.pages) {
      const r = row(body, [{text: page.page}, {text: String(page.subpages)},
          {text: page.last_on_air_seconds_ago === null ? "not yet" :
                 page.last_on_air_seconds_ago.toFixed(1) + " s ago"}]);
      if (page.page === chosen) r.className = "chosen";
      r.onclick = () => choose(page.page);
    }
  } catch (e) {
    const onAir = document.getElementById("on_air");
    onAir.textContent = "monitor not answering"; onAir.className = "bad";
  }
}
text("chosen", chosen);
document.getElementById("screen").src = "/page.png?page=" + chosen;
update();
setInterval(update, 1000);
setInterval(showPage, 500);
</script>
</body></html>
)HTML";
  return html;
}

}  // namespace pagora
