#include "app/monitor/monitor_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>

#include "app/ini_file.h"
#include "app/monitor/monitor_format.h"
#include "app/monitor/png_image.h"
#include "inserter/ttx_generator_interface.h"
#include "platform/clock.h"

namespace pagora {
namespace {

// A quarter of a second of fields (12 or 13 of the tap's 80) per wake-up: the pages
// shown are that fresh, and the process wakes four times a second for them, not fifty.
constexpr auto kDecodeInterval = std::chrono::milliseconds(250);
constexpr std::size_t kFieldsPerLock = 16;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// "100" to "8FF": three hexadecimal digits, magazine first.
std::optional<std::uint32_t> ParsePageNumber(const std::string& text) {
  if (text.size() != 3 || text[0] < '1' || text[0] > '8') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal subcode, as /api/pages lists them; 13 bits at most.
bool ParseSubcode(const httplib::Request& request, std::optional<std::uint16_t>& subcode) {
  if (!request.has_param("subcode")) return true;
  const std::string text = request.get_param_value("subcode");
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0x3F7F) {
    return false;
  }
  subcode = static_cast<std::uint16_t>(value);
  return true;
}

bool FlagParam(const httplib::Request& request, const char* name, bool otherwise) {
  if (!request.has_param(name)) return otherwise;
  return request.get_param_value(name) == "1";
}

void Answer(httplib::Response& response, int status, const std::string& body,
            const char* content_type) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body, content_type);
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
                             TTXGeneratorInterface& generator, MonitorSources& sources)
    : carrousel_(carrousel), vbi_(vbi), generator_(generator), sources_(sources) {}

MonitorServer::~MonitorServer() {
  Stop();
}

bool MonitorServer::Start(const std::string& address, int port) {
  if (running_ || port < 0 || port > 65535) return false;
  http_ = std::make_unique<httplib::Server>();
  http_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  http_->set_keep_alive_timeout(1);
  http_->set_payload_max_length(4096);  // read-only: requests carry no body
  // The library's default adds SO_REUSEPORT, with which a second process could bind the
  // same port and take a share of the requests; a restart needs SO_REUSEADDR only.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  RegisterHandlers();
  if (port == 0) {
    port_ = http_->bind_to_any_port(address);
  } else {
    port_ = http_->bind_to_port(address, port) ? port : -1;
  }
  if (port_ <= 0) {
    http_.reset();
    port_ = 0;
    return false;
  }
  TakeSnapshot();
  {
    std::lock_guard lock(decode_mutex_);
    stop_decoding_ = false;
  }
  decode_thread_ = std::thread([this] { DecodeLoop(); });
  listening_done_.store(false);
  http_thread_ = std::thread([this] {
    http_->listen_after_bind();
    listening_done_.store(true);
  });
  // A stop before the server runs would be lost and leave it listening for ever.
  while (!http_->is_running() && !listening_done_.load()) std::this_thread::yield();
  generator_.SetFieldTap(&tap_);
  running_ = true;
  return true;
}

void MonitorServer::Stop() {
  if (!running_) return;
  generator_.SetFieldTap(nullptr);
  http_->stop();
  http_thread_.join();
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
  auto snapshot = std::make_shared<const MonitorSnapshot>(
      CollectSnapshot(carrousel_, vbi_, generator_, tap_, sources_));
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

void MonitorServer::RegisterHandlers() {
  http_->Get("/", [](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, MonitorPageHtml(), "text/html; charset=utf-8");
  });
  http_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    const auto snapshot = Snapshot();
    std::size_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = pages_.Size();
    }
    Answer(response, 200, FormatMetrics(*snapshot, seen),
           "text/plain; version=0.0.4; charset=utf-8");
  });
  http_->Get("/api/status", [this](const httplib::Request&, httplib::Response& response) {
    Answer(response, 200, FormatStatusJson(*Snapshot()), "application/json");
  });
  http_->Get("/api/pages", [this](const httplib::Request&, httplib::Response& response) {
    const auto snapshot = Snapshot();
    std::vector<OnAirPages::PageSummary> on_air;
    {
      std::lock_guard lock(mutex_);
      on_air = pages_.Summaries();
    }
    Answer(response, 200, FormatPagesJson(*snapshot, on_air, Clock::Now().TickCount()),
           "application/json");
  });
  // The page asked for, as received; nullopt after an answer of 400 or 404.
  const auto find_page = [this](const httplib::Request& request,
                                httplib::Response& response) -> std::optional<OnAirPage> {
    const std::optional<std::uint32_t> number = ParsePageNumber(request.get_param_value("page"));
    std::optional<std::uint16_t> subcode;
    if (!number || !ParseSubcode(request, subcode)) {
      Answer(response, 400, "page=100..8FF and an optional decimal subcode\n", "text/plain");
      return std::nullopt;
    }
    std::optional<OnAirPage> page;
    {
      std::lock_guard lock(mutex_);
      page = pages_.Find(*number, subcode);
    }
    if (!page) Answer(response, 404, "not seen on air\n", "text/plain");
    return page;
  };
  http_->Get("/api/page",
             [find_page](const httplib::Request& request, httplib::Response& response) {
               if (const std::optional<OnAirPage> page = find_page(request, response)) {
                 Answer(response, 200, FormatPageJson(*page), "application/json");
               }
             });
  http_->Get("/page.png",
             [find_page](const httplib::Request& request, httplib::Response& response) {
               std::optional<OnAirPage> page = find_page(request, response);
               if (!page) {
                 if (response.status != 404) return;
                 // A page not (yet) seen shows as a black screen with its number.
                 page.emplace();
                 page->content.page_number = *ParsePageNumber(request.get_param_value("page"));
               }
               const RenderOptions options{.flash_visible = FlagParam(request, "flash", true),
                                           .reveal = FlagParam(request, "reveal", false)};
               std::vector<std::uint8_t> png;
               if (!EncodePng(RenderPageImage(DecodePageCells(page->content), options), png)) {
                 Answer(response, 500, "cannot encode the picture\n", "text/plain");
                 return;
               }
               response.status = 200;
               response.set_header("Cache-Control", "no-store");
               response.set_content(std::string(png.begin(), png.end()), "image/png");
             });
}

}  // namespace pagora
