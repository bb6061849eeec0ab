#include "app/monitor/monitor_format.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace pagora {
namespace {

using nlohmann::json;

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
  void Metric(std::string_view name, std::string_view type, std::string_view help) {
    out_ << "# HELP pagora_" << name << ' ' << help << "\n# TYPE pagora_" << name << ' ' << type
         << '\n';
    name_ = name;
  }
  template <typename Value>
  void Sample(Value value, std::string_view labels = {}) {
    out_ << "pagora_" << name_;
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

std::string PrometheusLabelValue(std::string_view value) {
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
  return m.Text();
}

std::string FormatStatusJson(const MonitorSnapshot& s) {
  json card = json::object();
  for (const auto& [label, text] : s.card_items) card[label] = text;
  json services = json::array();
  for (const MonitorSnapshot::Service& service : s.services) {
    services.push_back(
        {{"name", service.name}, {"sent", Figures(service.sent)}, {"unused", service.unused}});
  }
  json connections = json::object();
  for (const auto& c : s.external.connections) connections[c.protocol] = c.count;
  const json out = {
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
      {"repository",
       {{"writes_pending", s.external.repository_writes_pending},
        {"writes_failed", s.external.repository_writes_failed}}},
  };
  return out.dump();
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
  return json{{"utc_ms", s.utc_ms}, {"pages", pages}}.dump();
}

std::string FormatPageJson(const OnAirPage& page) {
  const PageCells cells = DecodePageCells(page.content);
  json rows = json::array();
  for (const auto& row : cells) {
    std::string text;
    for (const PageCell& cell : row) AppendUtf8(text, cell.mosaic ? U' ' : cell.character);
    rows.push_back(std::move(text));
  }
  return json{{"page", PageNumberText(page.content.page_number)},
              {"subcode", page.subcode},
              {"control_bits", page.control_bits},
              {"national_option", page.content.national_option},
              {"transmissions", page.transmissions},
              {"last_on_air_utc_ms", page.last_utc_ms},
              {"rows", rows}}
      .dump();
}

const std::string& MonitorPageHtml() {
  static const std::string html = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Pagora monitor</title>
<style>
body { margin: 0; background: #202020; color: #e0e0e0; font: 14px sans-serif; }
#screen { position: absolute; left: 0; top: 0; width: 480px; height: 500px; display: block; }
#side { position: absolute; left: 500px; top: 0; right: 0; padding: 8px; }
table { border-collapse: collapse; }
td, th { padding: 1px 8px; text-align: left; }
.bad { color: #ff6060; } .good { color: #60ff60; }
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
<tr><td>Fields sent</td><td id="fields">-</td></tr>
<tr><td>Pages/s</td><td id="pages_rate">-</td></tr>
<tr><td>Page packets/s</td><td id="packets_rate">-</td></tr>
<tr><td>Filler packets/s</td><td id="filler_rate">-</td></tr>
<tr><td>Interrupted pages</td><td id="interrupted">-</td></tr>
<tr><td>Out of sequence pages</td><td id="oos">-</td></tr>
<tr><td>VBI lines</td><td id="lines">-</td></tr>
</table>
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
function text(id, value) { document.getElementById(id).textContent = value; }
function showPage() {
  flashOn = !flashOn;
  const reveal = document.getElementById("reveal").checked ? 1 : 0;
  const next = new Image();
  next.onload = () => { document.getElementById("screen").src = next.src; };
  next.src = "/page.png?page=" + chosen + "&flash=" + (flashOn ? 1 : 0) + "&reveal=" + reveal +
             "&t=" + Date.now();
}
function choose(page) { chosen = page; text("chosen", page); showPage(); }
async function update() {
  try {
    const s = await (await fetch("/api/status", {cache: "no-store"})).json();
    const onAir = document.getElementById("on_air");
    onAir.textContent = s.on_air ? "Yes" : "No"; onAir.className = s.on_air ? "good" : "bad";
    const sync = document.getElementById("in_sync");
    sync.textContent = s.in_sync ? "Yes" : "No"; sync.className = s.in_sync ? "good" : "bad";
    text("underflows", s.fields.underflows);
    text("fields", s.fields.sent);
    text("pages_rate", s.statistics.pages.per_second.toFixed(2));
    text("packets_rate", s.statistics.page_packets.per_second.toFixed(2));
    text("filler_rate", s.statistics.filler_packets.per_second.toFixed(2));
    text("interrupted", s.statistics.interrupted_pages.total);
    text("oos", s.statistics.out_of_sequence_pages.total);
    text("lines", s.statistics.vbi_lines);
    const p = await (await fetch("/api/pages", {cache: "no-store"})).json();
    const body = document.getElementById("pages");
    body.replaceChildren();
    for (const page of p.pages) {
      const row = body.insertRow();
      row.insertCell().textContent = page.page;
      row.insertCell().textContent = page.subpages;
      row.insertCell().textContent = page.last_on_air_seconds_ago === null ? "not yet" :
          page.last_on_air_seconds_ago.toFixed(1) + " s ago";
      if (page.page === chosen) row.className = "chosen";
      row.onclick = () => choose(page.page);
    }
  } catch (e) {
    text("on_air", "monitor not answering");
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
