#include "app/core/inserter_core.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <vector>

#include "access/access_secrets.h"
#include "base/configuration_values.h"
#include "access/reply_counts.h"
#include "app/core/card_setup.h"
#include "app/core/configuration_load.h"
#include "app/core/version.h"
#include "base/log_message.h"
#include "platform/clock.h"
#include "platform/loop_wait.h"
#include "platform/wake_event.h"
#include "platform/program_directory.h"
#include "platform/sleep.h"
#include "rap/rap_handler.h"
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
  // A stored batch ends the main loop's wait: its replies (On Changes) go out at once.
  repository_.SetWakeNotify([] { MainLoopWakeEvent().Raise(); });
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
  if (!LockFolders(ini)) return false;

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
  CreateConfigurationTree();

  const bool repository_read = ReadRepository(ini);
  StartLinks(ini);
  StartRapServer(ini);

  ini.Get("System", "Sleep", sleep_flag_);
  ini.Get("System", "msSleep", sleep_time_);

  // Parallel transmission with the magazines interleaved, off unless asked for. A stored
  // "Serial Transmission" value, replayed below, still selects serial or parallel.
  std::string interleave;
  if (ini.Get("Transmission", "Interleave Magazines", interleave) &&
      config_value::ReadYesNo(interleave)) {
    vbi_.PageTransmission().SetInterleaveMagazines(true);
  }

  // Page lines until the configuration items manage them, after the video standard.
  const bool ntsc = ReadCardSetup(ini).card.ntsc;
  vbi_.PageTransmission().SetPageLines(
      Sequence::Parse(ntsc ? kDefaultNtscPageLines : kDefaultPageLines));
  generator_.SetInsertLinesFromVbi();

  // A folder that could not be listed has been reported (message 12): no "Success".
  if (repository_read) LogMessage(msg::kRepositoryRead).AddArgument(PagesInCarrousel());
  // What operators set while the system ran: every stored item value, as SET commands.
  configuration_->LoadStoredValues(ini_path_);
  // After the stored values: the repository stores the folder's pages by its method.
  StartWatchFolder(ini);

  StartMonitor(ini);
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
  ReportLinksNotUp();
  return true;
}

void InserterCore::ReportLinksNotUp() {
  std::vector<std::string> down;
  if (!communication_.ListenFailure().empty()) {
    down.push_back(communication_.ListenerLinkName() + " (" + communication_.ListenFailure() +
                   "; tried again every " + std::to_string(TTXCommunication::kRestartDelay) +
                   " ms)");
  }
  if (rap_server_ && !rap_server_->StartFailure().empty()) {
    down.push_back("RAPCommunication (" + rap_server_->StartFailure() + ")");
  }
  if (down.empty()) return;
  std::string text = "Links not up: ";
  for (std::size_t i = 0; i < down.size(); ++i) text += (i > 0 ? ", " : "") + down[i];
  *errors_ << text << "\n";
}

std::string InserterCore::FolderFromIni(std::string value) const {
  // The program directory is the configuration file's. A relative value is taken
  // against it too: a service's current directory is nothing the operator chose.
  const std::size_t slash = ini_path_.rfind('/');
  const std::string program_directory =
      slash == std::string::npos ? std::string() : ini_path_.substr(0, slash + 1);
  if (value.empty() || value.front() != '/') value = program_directory + value;
  return value;
}

std::string InserterCore::RepositoryFolder(IniFile& ini) const {
  std::string path;
  ini.Get("Repository", "Path", path);
  return WithTrailingSeparator(FolderFromIni(path));
}

bool InserterCore::LockFolders(IniFile& ini) {
  const std::size_t slash = ini_path_.rfind('/');
  const std::string state = slash == std::string::npos ? "./" : ini_path_.substr(0, slash + 1);
  std::vector<std::string> folders = {state};
  const std::string repository = RepositoryFolder(ini);
  std::error_code error;
  // The same folder under two names is locked once (a second flock would fail on it).
  if (!std::filesystem::equivalent(state, repository, error) || error) {
    folders.push_back(repository);
  }
  for (const std::string& folder : folders) {
    FolderLock lock;
    switch (lock.Acquire(folder)) {
      case FolderLock::Result::kLocked:
        folder_locks_.push_back(std::move(lock));
        break;
      case FolderLock::Result::kHeld: {
        const std::string holder =
            lock.HolderPid() > 0 ? std::to_string(lock.HolderPid()) : std::string("unknown");
        *errors_ << folder << " is in use by process " << holder
                 << ": another pagorad runs on it\n";
        LogMessage(msg::kFolderInUse).AddArgument(folder).AddArgument(holder);
        return false;
      }
      case FolderLock::Result::kFailed:
        // A repository folder that does not exist yet is made by the repository later;
        // the state folder's lock covers it meanwhile.
        if (folder == repository && !std::filesystem::exists(repository, error)) break;
        *errors_ << folder << " cannot be locked: " << lock.Error() << "\n";
        LogMessage(msg::kFolderLockFailed).AddArgument(folder).AddArgument(lock.Error());
        return false;
    }
  }
  return true;
}

bool InserterCore::ReadRepository(IniFile& ini) {
  // The repository puts the directory text in front of "Page???.ttx".
  const std::string path = RepositoryFolder(ini);
  repository_.SetDirectory(path);
  const RepositoryReadResult read = repository_.ReadAll();
  std::string watched;
  ini.Get("Repository", "Watch Folder", watched);
  if (read.status == RepositoryReadResult::Status::kRead && read.files_read == 0 &&
      read.files_skipped == 0 && watched.empty()) {
    const std::size_t tti = TTIFolder::CountTTIFiles(path);
    if (tti > 0) {
      console_ << "Repository: " << path << " holds " << tti
               << " .tti files but no page files; to keep them on air set "
                  "[Repository] Watch Folder="
               << path << "\n";
    }
  }
  return read.status != RepositoryReadResult::Status::kFolderUnreadable;
}

void InserterCore::StartWatchFolder(IniFile& ini) {
  std::string folder;
  if (!ini.Get("Repository", "Watch Folder", folder) || folder.empty()) return;
  watch_folder_ = std::make_unique<TTIFolder>(*this);
  watch_folder_->Start(FolderFromIni(folder));
}

void InserterCore::CreateConfigurationTree() {
  ConfigurationSources sources{*this, interrupt_queue_, vbi_, repository_};
  sources.generator = &generator_settings_;
  sources.connections = &communication_;
  sources.subtitles = &subtitle_configuration_;
  sources.users = communication_.Users();
  sources.version_banner = [] { return VersionBanner(); };
  sources.start_time = [] { return StartTime(); };
  configuration_groups_ = std::make_unique<ConfigurationGroups>(sources);
  configuration_groups_->rap_services.SetServiceFactory(
      [](std::string_view name, std::size_t buffer_packets) {
        return std::make_unique<RAPHandler>(std::string(name), false, Sequence{}, buffer_packets);
      });
  configuration_ = std::make_unique<ConfigurationTree>();
  configuration_groups_->RegisterWith(*configuration_);
  communication_.SetConfigurationCommands(configuration_.get());
}

// The RAP server exists only when "RAPCommunication" names both an address and a port.
void InserterCore::StartRapServer(IniFile& ini) {
  std::string address;
  int port = -1;
  if (!ini.Get("RAPCommunication", "Address", address) ||
      !ini.Get("RAPCommunication", "Port", port)) {
    return;
  }
  rap_server_ = std::make_unique<RAPNetServer>(vbi_.EnhancedPackets(), *communication_.Users());
  int max_connections = 0;
  if (ini.Get("RAPCommunication", "MaxConnections", max_connections) && max_connections > 0) {
    rap_server_->SetMaxConnections(static_cast<std::size_t>(max_connections));
  }
  if (port < 0 || port > 65535) {
    LogMessage(msg::kNetServerAddressMissing).AddArgument("RAPCommunication");
    return;
  }
  if (rap_server_->Start(address, static_cast<std::uint16_t>(port))) {
    // The port bound: the system's choice when 0 was asked for.
    LogMessage(msg::kRapServerStarted).AddArgument(address).AddArgument(rap_server_->LocalPort());
  }
}

// The monitor runs only when pagorad.ini has a "Monitor" section; a port that cannot be
// bound is told on the console and the system goes on air without it.
void InserterCore::StartMonitor(IniFile& ini) {
  MonitorSettings settings;
  if (!MonitorServer::ReadSettings(ini, settings)) return;
  MonitorSources& sources = *this;
  auto monitor = std::make_unique<MonitorServer>(*this, vbi_, generator_, sources);
  if (!monitor->Start(settings.address, settings.port)) {
    *errors_ << "Monitor: cannot listen on " << settings.address << ":" << settings.port
             << "; the monitor is off\n";
    return;
  }
  console_ << "Monitor on http://" << settings.address << ":" << monitor->Port() << "/\n";
  monitor_ = std::move(monitor);
}

void InserterCore::FillExternalFigures(MonitorExternalFigures& figures) {
  figures.connections = {
      {"ROZ/Uzo", static_cast<std::uint32_t>(communication_.NetworkConnectionCount())},
      {"ASTET", static_cast<std::uint32_t>(communication_.SerialLinkCount())},
      {"RAP", static_cast<std::uint32_t>(rap_server_ ? rap_server_->ConnectionCount() : 0)}};
  figures.logons_refused = communication_.Users() ? communication_.Users()->RefusedLogons() : 0;
  figures.repository_writes_pending = repository_.PendingPages().size();
  figures.repository_writes_failed = repository_.FailedWrites();
  for (const SubtitleDesk::PageState& page : subtitles_.desk().State()) {
    figures.subtitles.push_back({page.page, page.owner_name, page.showing, page.rows});
  }
  figures.subtitles_shown = subtitles_.desk().SubtitlesShown();
  for (const auto& link : subtitles_.links()) figures.subtitle_naks += link->Naks();
  figures.replies.clear();
  for (std::int32_t code = 0; code <= ReplyCounts::kCodes; ++code) {
    if (const std::uint64_t count = ReplyCounts::Of(code); count != 0) {
      figures.replies.emplace_back(code, count);
    }
  }
  figures.version = VersionBanner();
  figures.start_utc_ms = start_utc_ms_;
}

void InserterCore::StartLinks(IniFile& ini) {
  communication_.StartLinks(ini);
  subtitles_.StartLinks(ini);
}

std::uint32_t InserterCore::PagesInCarrousel() const {
  PageIterator pages(*this, PageSequenceSpec{{{0x100, 0x8FE}}});
  return pages.Count();
}

bool InserterCore::MainLoopPass() {
  if (!generator_.OnAir()) return false;
  Clock::Now().Refresh();  // slow clock readings are renewed here, not on the generator thread
  if (watch_folder_) watch_folder_->TimeSlice();
  repository_.TimeSlice();
  communication_.TimeSlice();
  if (rap_server_) rap_server_->TimeSlice();
  subtitles_.TimeSlice();
  if (monitor_) monitor_->TimeSlice();
  // Configuration changes the disk refused are tried again now and then.
  if (configuration_) configuration_->TimeSlice();
  // Pages the field pass let go of are freed here, never on the generator thread.
  vbi_.ReleasePending();
  generator_.Supervise();

  if (keys_.KeyPressed()) {
    const int key = keys_.ReadKey();
    if (key == kEscape) {
      // The first press arms the timer; a second within 501 ms stops the program.
      if (!escape_timer_ || escape_timer_->expired()) {
        escape_timer_.emplace(kEscapeInterval);
        console_ << "Press Escape again to stop\n";
      } else {
        shutdown_requested_ = true;
      }
    } else if (key == 'D' || key == 'd') {
      ShowGeneratorStatus();
    } else if (key == 'S' || key == 's') {
      ShowTransmissionStatistics();
    } else if (key == '?') {
      console_ << "Keys: D card status, S transmission statistics, ? this list, "
                  "Escape twice stop\n";
    }
  }

  if (sleep_flag_ != 0) WaitForWork();
  if (shutdown_requested_) {
    LogMessage{msg::kManualShutdown};
    return false;
  }
  return true;
}

void InserterCore::WaitForWork() {
  if (sleep_time_ == 0) {
    Sleep(0);  // gives the processor away for the rest of the time slice
    return;
  }
  if (pass_after_work_) {
    pass_after_work_ = false;
    return;
  }
  MainLoopWait::WakeBy(generator_.SupervisionDue());
  if (monitor_) MainLoopWait::WakeBy(monitor_->SnapshotDue());
  pass_after_work_ = MainLoopWait::Wait(sleep_time_) != MainLoopWait::Result::kTimedOut;
}

bool InserterCore::GoOffAir() {
  // The pages first: the wait for the generator thread is bounded, but what comes
  // after a thread that does not end (the card's stop, the destructors) may not be.
  const bool stored = repository_.FlushPending();
  if (configuration_) configuration_->StorePending();
  if (generator_.OnAir() && !generator_.Stop()) console_ << "OffAir failed\n";
  return stored;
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
  const TransmissionMode mode = vbi_.PageTransmission().Mode();
  line("TransmissionMode:", mode == TransmissionMode::kSerial ? "Serial"
                            : mode == TransmissionMode::kParallel
                                ? "Parallel"
                                : "Parallel, magazines interleaved");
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
