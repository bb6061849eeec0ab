// The monitor over a real loopback socket: the field pass is run by the test (the VBI
// manager fills fields on a manual clock and the test hands them to the tap as the
// generator thread would), and the answers are read with an HTTP client.
#include "app/monitor/monitor_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/captured_messages.h"
#include "app/ini_file.h"
#include "app/log_message.h"
#include "app/monitor/png_test_reader.h"
#include "app/monitor/prometheus_parse.h"
#include "inserter/ttx_generator_interface.h"
#include "platform/clock.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/fake_enhanced_packet_handler.h"
#include "teletext/interrupt_queue.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_renderer.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"
#include "teletext/vbi_manager.h"

namespace pagora {
namespace {

using nlohmann::json;

// A scratch folder of this test's own: ctest runs the tests of this file side by side.
std::string Scratch() {
  const std::string dir = ::testing::TempDir() + "monitor_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                          std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

class FakeSources final : public MonitorSources {
 public:
  void FillExternalFigures(MonitorExternalFigures& figures) override {
    figures.connections = {{"ROZ/Uzo", 2}, {"ASTET", 1}, {"RAP", 0}};
    figures.logons_refused = 3;
    figures.repository_writes_pending = 4;
    figures.repository_writes_failed = 5;
    figures.replies = {{0, 7}, {6, 2}};
    figures.version = "Pagorad test";
    figures.start_utc_ms = 1'699'999'000'500;
  }
};

CardDeviceOpener NoCard() {
  return [](const std::string&) {
    DeviceOpenResult r;
    r.error = DeviceOpenError::kNotFound;
    return r;
  };
}

TTXTransmitPage Subpage(std::uint32_t number, std::uint16_t subcode, std::string_view text) {
  TTXTransmitPage page;
  page.SetPageNumber(number);
  page.SetSubcode(subcode);
  page.SetText(1, 0, text);
  // Row 2: red background from column 1 on, then white text.
  const std::uint8_t row2[] = {0x01, 0x1D, 0x07, 'O', 'n', ' ', 'r', 'e', 'd'};
  page.SetText(2, 0, std::span<const std::uint8_t>(row2));
  page.AddOddParity();
  return page;
}

class MonitorServerTest : public ::testing::Test {
 protected:
  MonitorServerTest() {
    vbi_.PageTransmission().SetPageLines(Sequence::Parse("7-22,320-335"));
    MultiTTXTransmitPage set;
    set.Append(Subpage(0x100, 1, "Subpage one"));
    set.Append(Subpage(0x100, 2, "Subpage two"));
    MultiTTXTransmitPage single;
    single.Append(Subpage(0x1A0, 0, "Single"));
    EXPECT_TRUE(carrousel_.Lock());
    EXPECT_EQ(carrousel_.WritePageSet(set, 0x100), 0);
    EXPECT_EQ(carrousel_.WritePageSet(single, 0x1A0), 0);
    carrousel_.Commit();
  }

  // The field pass as the generator thread makes it, 20 ms a field.
  void RunFields(int n) {
    std::array<std::uint8_t, driver::kMaxSlots * driver::kSlotSize> slots{};
    for (int i = 0; i < n; ++i) {
      const std::size_t count = vbi_.FillField(slots, first_field_);
      monitor_.Tap().FieldFilled(
          std::span<const std::uint8_t>(slots.data(), count * driver::kSlotSize), first_field_,
          driver::kStatusInSync);
      first_field_ = !first_field_;
      clock_.Advance(20);
      // The monitor's ring holds about a second and a half: drain as its thread would.
      if (i % 20 == 19) monitor_.DrainTap();
    }
    monitor_.DrainTap();
    monitor_.TakeSnapshot();
  }

  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", monitor_.Port());
    return client.Get(path);
  }
  json GetJson(const std::string& path) {
    const auto result = Get(path);
    if (!result || result->status != 200) {
      ADD_FAILURE() << path << ": " << (result ? result->status : -1);
      return json();
    }
    return json::parse(result->body);
  }

  ManualClock clock_{1'700'000'000'000, 1000};
  ScopedClock scoped_{clock_};
  testing::CapturedMessages messages_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_;
  VBIManager vbi_{carrousel_, queue_};
  std::ostringstream console_;
  TTXGeneratorInterface generator_{vbi_, NoCard(), console_};
  FakeSources sources_;
  MonitorServer monitor_{carrousel_, vbi_, generator_, sources_};
  bool first_field_ = true;
};

TEST_F(MonitorServerTest, PagesAsTheyWentOnAirWithTheirSubpages) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(400);
  const json one = GetJson("/api/page?page=100&subcode=1");
  ASSERT_TRUE(one.is_object());
  EXPECT_EQ(one["rows"][1].get<std::string>().substr(0, 11), "Subpage one");
  EXPECT_EQ(one["rows"][2].get<std::string>().substr(3, 6), "On red");
  EXPECT_EQ(one["rows"][0].get<std::string>().substr(0, 4), "P100");
  const json two = GetJson("/api/page?page=100&subcode=2");
  ASSERT_TRUE(two.is_object());
  EXPECT_EQ(two["rows"][1].get<std::string>().substr(0, 11), "Subpage two");

  const json pages = GetJson("/api/pages");
  ASSERT_EQ(pages["pages"].size(), 2u);
  const json& p100 = pages["pages"][0];
  EXPECT_EQ(p100["page"], "100");
  EXPECT_EQ(p100["subpages"], 2);
  EXPECT_EQ(p100["on_air_subcodes"], json::array({1, 2}));
  const std::int64_t last = p100["last_on_air_utc_ms"].get<std::int64_t>();
  EXPECT_GE(last, 1'700'000'000'000);
  EXPECT_LE(last, clock_.UtcEpochMs());
  // Counted to the time of the request, not of the snapshot.
  clock_.Advance(3000);
  const double ago = GetJson("/api/pages")["pages"][0]["last_on_air_seconds_ago"].get<double>();
  EXPECT_GE(ago, 3.0);
  EXPECT_LT(ago, 4.0);
  EXPECT_EQ(pages["pages"][1]["page"], "1A0");
  EXPECT_EQ(pages["pages"][1]["subpages"], 1);
}

TEST_F(MonitorServerTest, ThePagePictureShowsTheColoursOnAir) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(200);
  const auto result = Get("/page.png?page=1A0");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
  testing::RgbPicture picture;
  ASSERT_TRUE(testing::ReadPng(
      std::span(reinterpret_cast<const std::uint8_t*>(result->body.data()), result->body.size()),
      picture));
  ASSERT_EQ(picture.width, kPagePixelWidth);
  ASSERT_EQ(picture.height, kPagePixelHeight);
  const auto centre = [&](int row, int column) {
    return picture.At(column * kCellPixelWidth + 1, row * kCellPixelHeight + 1);
  };
  EXPECT_EQ(centre(2, 0), ColourRgb(TeletextColour::kBlack));
  EXPECT_EQ(centre(2, 1), ColourRgb(TeletextColour::kRed));
  EXPECT_EQ(centre(2, 39), ColourRgb(TeletextColour::kRed));
  EXPECT_EQ(centre(3, 1), ColourRgb(TeletextColour::kBlack));
  // A page not seen on air is a black screen that says so, not an error the page view
  // would show.
  const auto unseen = Get("/page.png?page=155");
  ASSERT_TRUE(unseen);
  EXPECT_EQ(unseen->status, 200);
  testing::RgbPicture black;
  ASSERT_TRUE(testing::ReadPng(
      std::span(reinterpret_cast<const std::uint8_t*>(unseen->body.data()), unseen->body.size()),
      black));
  const auto white_in_row = [&](int row) {
    int lit = 0;
    for (int y = row * kCellPixelHeight; y < (row + 1) * kCellPixelHeight; ++y) {
      for (int x = 0; x < kPagePixelWidth; ++x) {
        if (black.At(x, y) == ColourRgb(TeletextColour::kWhite)) ++lit;
      }
    }
    return lit;
  };
  EXPECT_GT(white_in_row(12), 50);  // "not on air"
  EXPECT_EQ(white_in_row(5), 0);
}

TEST_F(MonitorServerTest, RequestsItCannotAnswer) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(100);
  struct Case {
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"/api/page?page=100", 200},           {"/api/page?page=155", 404},
      {"/api/page?page=100&subcode=7", 404}, {"/api/page", 400},
      {"/api/page?page=900", 400},           {"/api/page?page=0FF", 400},
      {"/api/page?page=1G0", 400},           {"/api/page?page=1000", 400},
      {"/api/page?page=100&subcode=x", 400}, {"/api/page?page=100&subcode=99999", 400},
      {"/page.png?page=../../etc", 400},     {"/nothing", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = Get(c.path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
  }
  httplib::Client client("127.0.0.1", monitor_.Port());
  const auto post = client.Post("/api/status", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_NE(post->status, 200);  // read-only
}

TEST_F(MonitorServerTest, StatusHasTheCardItemsAndTheStatistics) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(150);
  const json status = GetJson("/api/status");
  EXPECT_EQ(status["has_card"], false);
  EXPECT_EQ(status["on_air"], false);
  EXPECT_EQ(status["card"]["In Sync"], "N/A");
  EXPECT_EQ(status["card"]["Missing Packet Count"], "N/A");
  EXPECT_EQ(status["fields"]["sent"], 150);
  EXPECT_EQ(status["statistics"]["pages_in_carousel"], 2);
  EXPECT_EQ(status["statistics"]["vbi_lines"], "7-22,320-335");
  std::uint64_t pages = 0, page_packets = 0;
  {
    std::lock_guard lock(vbi_.Mutex());
    pages = vbi_.Statistics().pages.Total();
    page_packets = vbi_.Statistics().page_packets.Total();
  }
  EXPECT_GT(pages, 0u);
  EXPECT_EQ(status["statistics"]["pages"]["total"], pages);
  EXPECT_EQ(status["statistics"]["page_packets"]["total"], page_packets);
  EXPECT_EQ(status["connections"]["ROZ/Uzo"], 2);
  EXPECT_EQ(status["repository"]["writes_failed"], 5);

  // The figures are those of the last snapshot: the next one moves them on.
  RunFields(50);
  EXPECT_EQ(GetJson("/api/status")["fields"]["sent"], 200);
}

TEST_F(MonitorServerTest, MetricsReadByThePrometheusParser) {
  auto handler = std::make_unique<testing::FakeEnhancedPacketHandler>("odd \"name\"\\\nnext", true,
                                                                      Sequence());
  auto* service = handler.get();
  service->waiting = 5;
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(std::move(handler)));
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(300);
  const auto result = Get("/metrics");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");

  const std::string scratch = Scratch();
  const testing::PrometheusParse parse = testing::ParseWithPrometheusClient(result->body, scratch);
  if (!parse.available) GTEST_SKIP() << "python3 with prometheus_client is not installed";
  ASSERT_TRUE(parse.ok) << parse.error << "\n" << result->body;
  const auto value = [&](const std::string& sample) {
    const auto at = parse.samples.find(sample);
    if (at == parse.samples.end()) {
      ADD_FAILURE() << "no sample " << sample;
      return -1.0;
    }
    return at->second;
  };
  std::uint64_t page_packets = 0;
  {
    std::lock_guard lock(vbi_.Mutex());
    page_packets = vbi_.Statistics().page_packets.Total();
  }
  EXPECT_EQ(value("pagora_fields_sent_total{}"), 300);
  EXPECT_EQ(value("pagora_packets_total{kind=\"page\"}"), static_cast<double>(page_packets));
  EXPECT_EQ(value(R"(pagora_rap_packets_total{service="odd \"name\"\\\nnext"})"), 5);
  EXPECT_EQ(value("pagora_connections{protocol=\"ROZ/Uzo\"}"), 2);
  EXPECT_EQ(value("pagora_connections{protocol=\"RAP\"}"), 0);
  EXPECT_EQ(value("pagora_logons_refused_total{}"), 3);
  EXPECT_EQ(value("pagora_repository_pending_pages{}"), 4);
  EXPECT_EQ(value("pagora_repository_failed_writes_total{}"), 5);
  EXPECT_EQ(value("pagora_carousel_pages{}"), 2);
  EXPECT_EQ(value("pagora_in_sync{}"), 0);  // no card
  EXPECT_EQ(value("pagora_underflows_total{}"), 0);
  EXPECT_GT(value("pagora_pages_total{}"), 0);
}

// The parsed samples of /metrics; fails the test when the parser is missing or refuses.
#define PARSE_METRICS(parse)                                                               \
  const auto metrics_answer = Get("/metrics");                                             \
  ASSERT_TRUE(metrics_answer);                                                             \
  const std::string scratch = Scratch();                                                   \
  const testing::PrometheusParse parse =                                                   \
      testing::ParseWithPrometheusClient(metrics_answer->body, scratch);                   \
  if (!parse.available) GTEST_SKIP() << "python3 with prometheus_client is not installed"; \
  ASSERT_TRUE(parse.ok) << parse.error << "\n" << metrics_answer->body

// The console's "S" display resets the statistics it shows; the monitor's counters
// go on from where they were (Prometheus would read a drop as a restart).
TEST_F(MonitorServerTest, CountersNeverGoBackWhenTheConsoleResetsItsStatistics) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(300);
  std::map<std::string, double> before;
  {
    PARSE_METRICS(parse);
    before = parse.samples;
  }
  vbi_.ResetStatistics();
  RunFields(50);
  PARSE_METRICS(parse);
  int counters = 0;
  for (const auto& [sample, value] : before) {
    if (sample.find("_total{") == std::string::npos) continue;
    ++counters;
    SCOPED_TRACE(sample);
    const auto now = parse.samples.find(sample);
    ASSERT_NE(now, parse.samples.end());
    EXPECT_GE(now->second, value);
  }
  EXPECT_GT(counters, 10);
  EXPECT_GT(parse.samples.at("pagora_pages_total{}"), before.at("pagora_pages_total{}"));
}

TEST_F(MonitorServerTest, RapBuffersFieldPassTimesAndTheEventsOfTheLog) {
  // A buffered service holding 3 of 5 packets that has refused 4.
  class BufferedService final : public testing::FakeEnhancedPacketHandler {
   public:
    BufferedService() : FakeEnhancedPacketHandler("Weather", false, Sequence()) {}
    std::size_t BufferedPackets() const override { return 3; }
    std::size_t BufferCapacity() const override { return 5; }
    std::uint64_t RefusedPackets() const override { return 4; }
  };
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(std::make_unique<BufferedService>()));
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  // What the links log while the monitor runs.
  for (std::uint32_t id : {msg::kPageInserted, msg::kPageChanged, msg::kPageChanged}) {
    LogMessage(id, EventType::kSuccess, msg::kCategoryPageChanges)
        .AddArgument("u")
        .AddArgument("100");
  }
  LogMessage(msg::kLinkError, EventType::kError, msg::kCategoryCommunication).AddArgument("L");
  LogMessage(msg::kLinkError, EventType::kWarning, msg::kCategoryCommunication).AddArgument("L");
  RunFields(120);

  PARSE_METRICS(parse);
  struct Expected {
    const char* sample;
    double value;
  };
  const Expected expected[] = {
      {R"(pagora_rap_buffered_packets{service="Weather"})", 3},
      {R"(pagora_rap_buffer_capacity_packets{service="Weather"})", 5},
      {R"(pagora_rap_refused_packets_total{service="Weather"})", 4},
      {R"(pagora_page_updates_total{kind="inserted"})", 1},
      {R"(pagora_page_updates_total{kind="changed"})", 2},
      {R"(pagora_page_updates_total{kind="removed"})", 0},
      {"pagora_link_errors_total{}", 1},  // the warning is no error
      {R"(pagora_editorial_commands_total{result="0"})", 7},
      {R"(pagora_editorial_commands_total{result="6"})", 2},
      {R"(pagora_build_info{version="Pagorad test"})", 1},
      {"pagora_start_time_seconds{}", 1'699'999'000.5},
      // Every field pass counted; on the manual clock each takes no time.
      {"pagora_field_pass_seconds_count{}", 120},
      {R"(pagora_field_pass_seconds_bucket{le="5e-05"})", 120},
      {R"(pagora_field_pass_seconds_bucket{le="+Inf"})", 120},
      {"pagora_field_pass_seconds_sum{}", 0},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.sample);
    const auto at = parse.samples.find(e.sample);
    ASSERT_NE(at, parse.samples.end()) << metrics_answer->body;
    EXPECT_EQ(at->second, e.value);
  }
}

// A name from outside that is not UTF-8 is shown with a replacement character; the
// monitor still answers.
TEST_F(MonitorServerTest, ANameThatIsNotUtf8) {
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(
      std::make_unique<testing::FakeEnhancedPacketHandler>("Caf\xDC", false, Sequence())));
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(10);
  const json status = GetJson("/api/status");
  ASSERT_TRUE(status.is_object());
  EXPECT_EQ(status["services"][0]["name"], "Caf\xEF\xBF\xBD");
  PARSE_METRICS(parse);
  EXPECT_EQ(parse.samples.count("pagora_rap_packets_total{service=\"Caf\\ufffd\"}"), 1u)
      << metrics_answer->body;
}

TEST_F(MonitorServerTest, MetricsPassPrometheusOwnCheck) {
  ASSERT_TRUE(vbi_.EnhancedPackets().AddHandler(
      std::make_unique<testing::FakeEnhancedPacketHandler>("Teletext data", false, Sequence())));
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  RunFields(50);
  const auto result = Get("/metrics");
  ASSERT_TRUE(result);
  const std::string scratch = Scratch();
  const testing::PrometheusParse check = testing::CheckWithPromtool(result->body, scratch);
  if (!check.available) GTEST_SKIP() << "promtool is not installed";
  EXPECT_TRUE(check.ok) << check.error << "\n" << result->body;
}

TEST_F(MonitorServerTest, TheTapCountsUnderflowsAndLostSync) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  std::array<std::uint8_t, driver::kSlotSize> slot{};
  monitor_.Tap().FieldFilled(slot, true, driver::kStatusUnderflow | driver::kStatusInSync);
  monitor_.Tap().FieldFilled(slot, false, driver::kStatusSyncLost);
  monitor_.Tap().FieldFilled(slot, true, driver::kStatusUnderflow);
  monitor_.TakeSnapshot();
  const json status = GetJson("/api/status");
  EXPECT_EQ(status["fields"]["underflows"], 2);
  EXPECT_EQ(status["fields"]["sync_lost"], 1);
}

TEST_F(MonitorServerTest, StartAndStop) {
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  EXPECT_FALSE(monitor_.Start("127.0.0.1", 0));  // runs already
  // A second monitor cannot take the same port.
  MonitorServer other(carrousel_, vbi_, generator_, sources_);
  EXPECT_FALSE(other.Start("127.0.0.1", monitor_.Port()));
  EXPECT_FALSE(other.Running());
  EXPECT_FALSE(other.Start("127.0.0.1", 70000));
  EXPECT_FALSE(other.Start("not an address", 0));
  const int port = monitor_.Port();
  monitor_.Stop();
  monitor_.Stop();
  EXPECT_FALSE(monitor_.Running());
  httplib::Client client("127.0.0.1", port);
  EXPECT_FALSE(client.Get("/metrics"));
  // A stop right after the start must not be lost (the server would listen for ever and
  // the stop would hang).
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(other.Start("127.0.0.1", 0));
    other.Stop();
  }
  // And again.
  ASSERT_TRUE(monitor_.Start("127.0.0.1", 0));
  const auto result = Get("/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("<img id=\"screen\""), std::string::npos);
}

TEST(MonitorSettingsTest, TheMonitorSection) {
  struct Case {
    const char* what;
    const char* text;
    bool on;
    std::string address;
    int port;
  };
  const Case cases[] = {
      {"no section: off", "[System]\nSleep=1\n", false, "127.0.0.1", 8080},
      {"an empty section: the defaults", "[Monitor]\n", true, "127.0.0.1", 8080},
      {"both keys", "[Monitor]\nAddress=0.0.0.0\nPort=9100\n", true, "0.0.0.0", 9100},
      {"the section in other letter case", "[monitor]\nPort=9101\n", true, "127.0.0.1", 9101},
  };
  const std::string path = ::testing::TempDir() + "monitor_settings.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path) << c.text;
    IniFile ini;
    IniError error;
    ASSERT_TRUE(ini.Load(path, error));
    MonitorSettings settings;
    EXPECT_EQ(MonitorServer::ReadSettings(ini, settings), c.on);
    EXPECT_EQ(settings.address, c.address);
    EXPECT_EQ(settings.port, c.port);
  }
}

}  // namespace
}  // namespace pagora
