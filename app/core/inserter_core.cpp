#include "app/core/inserter_core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "access/access_secrets.h"
#include "app/core/card_setup.h"
#include "app/core/configuration_load.h"
#include "app/log_message.h"
#include "platform/clock.h"
#include "platform/program_directory.h"
#include "platform/sleep.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/row0_generator.h"

namespace pagora {
namespace {

constexpr int kEscape = 27;

std::string Padded(std::string_view label, std::size_t width) {
  std::string s(label);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string WithRate(RateCounter& counter, std::uint32_t now) {
  std::ostringstream out;
  out << counter.Total() << " (" << std::fixed << std::setprecision(2) << counter.Rate(now)
      << "/s)";
  return out.str();
}

}  // namespace

InserterCore::InserterCore(std::string ini_path, const CardDeviceOpener& opener, ConsoleKeys& keys,
                           std::ostream& console)
    : ini_path_(std::move(ini_path)),
      keys_(keys),
      console_(console),
      generator_(vbi_, opener, console) {
  communication_.SetSerialLinkOpener(&astet_links_);
}

InserterCore::~InserterCore() {
  generator_.Stop();
}

bool InserterCore::StartUp() {
  if (!generator_.HasCard()) return false;

  IniFile ini;
  IniError error;
  // A missing file leaves every default in place; a broken one stops the start-up.
  if (LoadConfiguration(ini_path_, ini, error) == ConfigurationLoad::kFailed) {
    *errors_ << ConfigurationFailureText(ini_path_, error);
    return false;
  }

  // The password key and the initial password live in an owner-only file beside
  // pagorad.ini, created with fresh random values on first start. The notice goes to
  // this core's console (standard error while an output is standard output).
  const std::string directory = ini_path_.substr(0, ini_path_.rfind('/') + 1);
  const SecretsFileResult secrets =
      AccessSecretsFile::LoadOrCreate(AccessSecretsFile::PathIn(directory));
  const std::string notice = AccessSecretsFile::Notice(secrets);
  if (secrets.status == SecretsStatus::kCreated && !secrets.AccessibleByOthers()) {
    console_ << notice;
  } else {
    *errors_ << notice;
  }
  if (!secrets.ok()) return false;
  communication_.CreateUsers(secrets.secrets);

  const bool repository_read = ReadRepository(ini);
  StartLinks(ini);

  ini.Get("System", "Sleep", sleep_flag_);
  ini.Get("System", "msSleep", sleep_time_);

  // Page lines until the configuration items manage them, after the video standard.
  const bool ntsc = ReadCardSetup(ini).card.ntsc;
  vbi_.PageTransmission().SetPageLines(
      Sequence::Parse(ntsc ? kDefaultNtscPageLines : kDefaultPageLines));
  generator_.SetInsertLinesFromVbi();

  // A folder that could not be listed has been reported (message 12): no "Success".
  if (repository_read) LogMessage(msg::kRepositoryRead).AddArgument(PagesInCarrousel());
  ApplyRepositorySettings(ini);
  ApplyHeaderSettings(ini);

  if (!generator_.Start()) {
    console_ << "OnAir failed\n";
    return false;
  }
  const std::uint32_t start = Clock::Now().TickCount();
  while (!generator_.OnAir()) {
    if (TickDiff(Clock::Now().TickCount(), start) >= kOnAirWait) return false;
    Sleep(1);
  }
  LogMessage{msg::kOnAir};
  return true;
}

bool InserterCore::ReadRepository(IniFile& ini) {
  // The program directory is the configuration file's. A relative "Path" is taken
  // against it too: a service's current directory is nothing the operator chose.
  const std::size_t slash = ini_path_.rfind('/');
  const std::string program_directory =
      slash == std::string::npos ? std::string() : ini_path_.substr(0, slash + 1);
  std::string path;
  ini.Get("Repository", "Path", path);
  if (path.empty() || path.front() != '/') path = program_directory + path;
  // The repository puts the directory text in front of "Page???.ttx".
  repository_.SetDirectory(WithTrailingSeparator(path));
  return repository_.ReadAll().status != RepositoryReadResult::Status::kFolderUnreadable;
}

// The stored values of the configuration items "Repository.Backup Method" and
// "Repository.Backup Interval", applied after the repository was read so that reading
// never causes writing. The configuration tree replays these with every other stored
// item once it lands; until then they are applied here.
void InserterCore::ApplyRepositorySettings(IniFile& ini) {
  const auto refused = [](std::string_view item, const std::string& value, std::string_view reply) {
    LogMessage(msg::kConfigureFailed)
        .AddArgument("SET Repository." + std::string(item) + "=" + value)
        .AddArgument(reply);
  };
  std::string value;
  if (ini.Get("Repository", "Backup Method", value) && !repository_.SetMethod(value)) {
    refused("Backup Method", value, TTXRepository::kIllegalValueReply);
  }
  if (ini.Get("Repository", "Backup Interval", value) && !repository_.SetInterval(value)) {
    refused("Backup Interval", value, TTXRepository::kIntervalReply);
  }
}

// The stored values of "Teletext.Row 0" (the header format) and "Teletext.Language",
// applied before the generator thread starts, so the first header already has them.
// Until the configuration tree lands they are read here.
void InserterCore::ApplyHeaderSettings(IniFile& ini) {
  Row0Generator& row0 = vbi_.PageTransmission().Row0();
  const auto refused = [](std::string_view item, const std::string& value, std::string_view reply) {
    LogMessage(msg::kConfigureFailed)
        .AddArgument("SET Teletext." + std::string(item) + "=" + value)
        .AddArgument(reply);
  };
  std::string value;
  // The language first: the format is compiled with the names of the language in force.
  if (ini.Get("Teletext", "Language", value) && !row0.SetLanguage(value)) {
    refused("Language", value, "Unknown language");
  }
  if (ini.Get("Teletext", "Row 0", value) && !row0.SetFormat(value)) {
    // The generator blanks its header when it refuses a format; a refused value leaves
    // the item as it was, here the default.
    row0.SetFormat(Row0Generator::kDefaultFormat);
    refused("Row 0", value, "Illegal format or too long");
  }
}

void InserterCore::StartLinks(IniFile& ini) {
  communication_.StartLinks(ini);
}

std::uint32_t InserterCore::PagesInCarrousel() const {
  PageIterator pages(*this, PageSequenceSpec{{{0x100, 0x8FE}}});
  return pages.Count();
}

bool InserterCore::MainLoopPass() {
  if (!generator_.OnAir()) return false;
  Clock::Now().Refresh();  // slow clock readings are renewed here, not on the generator thread
  repository_.TimeSlice();
  communication_.TimeSlice();
  // Pages the field pass let go of are freed here, never on the generator thread.
  vbi_.ReleasePending();
  generator_.Supervise();

  if (keys_.KeyPressed()) {
    const int key = keys_.ReadKey();
    if (key == kEscape) {
      // The first press arms the timer; a second within 501 ms stops the program.
      if (!escape_timer_ || escape_timer_->expired()) {
        escape_timer_.emplace(kEscapeInterval);
      } else {
        shutdown_requested_ = true;
      }
    } else if (key == 'D' || key == 'd') {
      ShowGeneratorStatus();
    } else if (key == 'S' || key == 's') {
      ShowTransmissionStatistics();
    }
  }

  if (sleep_flag_ != 0) Sleep(sleep_time_);
  if (shutdown_requested_) {
    LogMessage{msg::kManualShutdown};
    return false;
  }
  return true;
}

void InserterCore::GoOffAir() {
  // The pages first: the wait for the generator thread is bounded, but what comes
  // after a thread that does not end (the card's stop, the destructors) may not be.
  repository_.FlushPending();
  if (generator_.OnAir() && !generator_.Stop()) console_ << "OffAir failed\n";
}

void InserterCore::ShowGeneratorStatus() {
  static constexpr const char* kLabels[] = {
      "In Sync:",        "Sync Lost:", "Buffer Underflow:", "Is Bypassing:",
      "External Video:", "IRQ Count:", "Packet Count:",     "Missing Packet Count:"};
  std::string text;
  for (int item = 0; item < TTXGeneratorInterface::kStatusItems; ++item) {
    text += Padded(kLabels[item], 22) + generator_.StatusText(item) + "\n";
  }
  console_ << text;
}

void InserterCore::ShowTransmissionStatistics() {
  const std::uint32_t now = Clock::Now().TickCount();
  const bool enhanced = vbi_.EnhancedPackets().HandlerCount() > 0;
  const bool broadcast_service = vbi_.PageTransmission().BroadcastService().IsActive();
  std::string text;
  const auto line = [&text](std::string_view label, const std::string& value) {
    text += Padded(label, 46) + value + "\n";
  };
  line("Pages in carrousel:", std::to_string(PagesInCarrousel()));
  line("VBI lines:", vbi_.LinesInUse().Print());
  line("TransmissionMode:",
       vbi_.PageTransmission().Mode() == TransmissionMode::kSerial ? "Serial" : "Parallel");
  {
    // Only formatted under the lock: a console write can block (a paused terminal, a
    // stalled remote session), and the field pass waits for this mutex.
    std::lock_guard lock(vbi_.Mutex());
    TransmissionStatistics& s = vbi_.Statistics();
    line("Total number of packets transmitted:", WithRate(s.total_slots, now));
    line("Blank packets:", WithRate(s.blank_slots, now));
    line("Packets used for page transmission:", WithRate(s.page_packets, now));
    if (enhanced) {
      line("Page capacity used for enhanced data packets:",
           WithRate(s.raw_packets_on_page_lines, now));
    }
    line("Dummy packets transmitted:", WithRate(s.filler_packets, now));
    line("Pages transmitted:", WithRate(s.pages, now));
    line("Interrupted pages transmitted:", WithRate(s.interrupted_pages, now));
    line("Out of sequence pages transmitted:", WithRate(s.out_of_sequence_pages, now));
    if (broadcast_service) {
      line("Packet 8/30/0 transmitted:", std::to_string(s.broadcast_service_packets.Total()));
      line("Packet 8/30/0 transmitted (forced):",
           std::to_string(s.broadcast_service_forced.Total()));
    }
    if (enhanced) {
      RateCounter& all = EnhancedPacketHandler::AllSentCounter();
      line("Total enhanced packets transmitted:", WithRate(all, now));
      all.Reset(now);
    }
  }
  vbi_.ResetStatistics();
  console_ << text << "\n";
}

}  // namespace pagora
