#include "app/monitor/monitor_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>

#include "app/monitor/monitor_format.h"
#include "base/ini_file.h"
#include "base/text.h"
#include "inserter/ttx_generator_interface.h"
#include "platform/clock.h"
#include "teletext/page_number.h"
#include "teletext/png_image.h"

namespace pagora {
namespace {

// Half a second of fields (25 of the tap's 80) per wake-up: the pages shown are that
// fresh, and the process wakes twice a second for them, not fifty times.
constexpr auto kDecodeInterval = std::chrono::milliseconds(500);
constexpr std::size_t kFieldsPerLock = 16;

// A decimal subcode, as /api/pages lists them; 13 bits at most.
bool ParseSubcode(const HttpRequest& request, std::optional<std::uint16_t>& subcode) {
  if (!request.Has("subcode")) return true;
  const std::string text = request.Param("subcode");
  const std::optional<std::uint32_t> value = ParseWholeNumber<std::uint32_t>(text);
  if (!value || *value > 0x3F7F) return false;
  subcode = static_cast<std::uint16_t>(*value);
  return true;
}

bool FlagParam(const HttpRequest& request, const char* name, bool otherwise) {
  if (!request.Has(name)) return otherwise;
  return request.Param(name) == "1";
}

HttpAnswer Answer(int status, std::string body, const char* content_type) {
  return HttpAnswer{status, content_type, std::move(body)};
}

// A black page with its number in the header and "not on air" in white in the middle.
OnAirPage NotOnAirPage(std::uint32_t number) {
  OnAirPage page;
  page.content.page_number = number;
  constexpr std::string_view kText = "not on air";
  constexpr std::size_t kRow = 12;
  auto& row = page.content.rows[kRow];
  row.fill(' ');
  const std::size_t column = (row.size() - kText.size()) / 2;
  std::copy(kText.begin(), kText.end(), row.begin() + static_cast<std::ptrdiff_t>(column));
  page.content.present.set(kRow);
  return page;
}

}  // namespace

bool MonitorServer::ReadSettings(IniFile& ini, MonitorSettings& settings) {
  std::string section;
  IniFile::SectionCursor cursor(ini);
  for (bool more = cursor.First(); more && section.empty(); more = cursor.Next()) {
    if (EqualsIgnoringCase(cursor.Name(), "Monitor")) section = cursor.Name();
  }
  if (section.empty()) return false;
  ini.Get(section, "Address", settings.address);
  ini.Get(section, "Port", settings.port);
  return true;
}

MonitorServer::MonitorServer(TTXCarrousel& carrousel, VBIManager& vbi,
                             TTXGeneratorInterface& generator, MonitorSources& sources,
                             HttpLimits limits)
    : carrousel_(carrousel), vbi_(vbi), generator_(generator), sources_(sources), limits_(limits) {}

MonitorServer::~MonitorServer() {
  Stop();
}

bool MonitorServer::Start(const std::string& address, int port) {
  if (running_ || port < 0 || port > 65535) return false;
  http_ = std::make_unique<MonitorHttp>(limits_);
  if (!http_->Start(address, port, [this](const HttpRequest& request) { return Route(request); })) {
    http_.reset();
    port_ = 0;
    return false;
  }
  port_ = http_->Port();
  LogDevice::Register(&events_);
  TakeSnapshot();
  {
    std::lock_guard lock(decode_mutex_);
    stop_decoding_ = false;
  }
  decode_thread_ = std::thread([this] { DecodeLoop(); });
  generator_.SetFieldTap(&tap_);
  running_ = true;
  return true;
}

void MonitorServer::Stop() {
  if (!running_) return;
  generator_.SetFieldTap(nullptr);
  http_->Stop();
  LogDevice::Unregister(&events_);
  {
    std::lock_guard lock(decode_mutex_);
    stop_decoding_ = true;
  }
  decode_wake_.notify_all();
  decode_thread_.join();
  http_.reset();
  running_ = false;
}

void MonitorServer::TimeSlice() {
  if (running_ && snapshot_timer_.expired()) TakeSnapshot();
}

void MonitorServer::TakeSnapshot() {
  MonitorSnapshot s = CollectSnapshot(carrousel_, vbi_, generator_, tap_, sources_);
  s.pages_inserted = events_.PagesInserted();
  s.pages_changed = events_.PagesChanged();
  s.pages_removed = events_.PagesRemoved();
  s.link_errors = events_.LinkErrors();
  if (http_) {
    s.monitor_connections = http_->OpenConnections();
    s.monitor_connections_refused = http_->RefusedConnections();
    s.monitor_connections_timed_out = http_->TimedOutConnections();
  }
  auto snapshot = std::make_shared<const MonitorSnapshot>(std::move(s));
  std::lock_guard lock(mutex_);
  snapshot_ = std::move(snapshot);
}

std::shared_ptr<const MonitorSnapshot> MonitorServer::Snapshot() const {
  std::lock_guard lock(mutex_);
  return snapshot_ ? snapshot_ : std::make_shared<const MonitorSnapshot>();
}

void MonitorServer::DrainTap() {
  // One consumer at a time: the ring has a single consumer side.
  std::lock_guard consumer(drain_mutex_);
  TappedField* field = drain_field_.get();
  bool more = true;
  while (more) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < kFieldsPerLock && (more = tap_.Take(*field)); ++i) {
      pages_.Feed(*field);
    }
  }
}

void MonitorServer::DecodeLoop() {
  std::unique_lock lock(decode_mutex_);
  while (!stop_decoding_) {
    lock.unlock();
    DrainTap();
    lock.lock();
    decode_wake_.wait_for(lock, kDecodeInterval, [this] { return stop_decoding_; });
  }
}

HttpAnswer MonitorServer::Route(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/") return Answer(200, MonitorPageHtml(), "text/html; charset=utf-8");
  if (path == "/metrics") {
    const auto snapshot = Snapshot();
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = pages_.Size();
    }
    return Answer(200, FormatMetrics(*snapshot, seen), "text/plain; version=0.0.4; charset=utf-8");
  }
  if (path == "/api/status") return Answer(200, FormatStatusJson(*Snapshot()), "application/json");
  if (path == "/api/pages") {
    const auto snapshot = Snapshot();
    std::vector<OnAirPages::PageSummary> on_air;
    {
      std::lock_guard lock(mutex_);
      on_air = pages_.Summaries();
    }
    return Answer(200, FormatPagesJson(*snapshot, on_air, Clock::Now().TickCount()),
                  "application/json");
  }
  if (path != "/api/page" && path != "/page.png")
    return Answer(404, "no such path\n", "text/plain");

  // The page asked for, as received.
  const std::optional<std::uint32_t> number = ParsePageNumber(request.Param("page"));
  std::optional<std::uint16_t> subcode;
  if (!number || !ParseSubcode(request, subcode)) {
    return Answer(400, "page=100..8FF and an optional decimal subcode\n", "text/plain");
  }
  std::optional<OnAirPage> page;
  {
    std::lock_guard lock(mutex_);
    page = pages_.Find(*number, subcode);
  }
  if (path == "/api/page") {
    if (!page) return Answer(404, "not seen on air\n", "text/plain");
    return Answer(200, FormatPageJson(*page), "application/json");
  }
  // A page not (yet) seen shows as a black screen with its number and "not on air".
  if (!page) page = NotOnAirPage(*number);
  const RenderOptions options{.flash_visible = FlagParam(request, "flash", true),
                              .reveal = FlagParam(request, "reveal", false)};
  std::vector<std::uint8_t> png;
  if (!EncodePng(RenderPageImage(DecodePageCells(page->content), options), png)) {
    return Answer(500, "cannot encode the picture\n", "text/plain");
  }
  return Answer(200, std::string(png.begin(), png.end()), "image/png");
}

}  // namespace pagora
