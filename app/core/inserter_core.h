// The top-level object of the service program: the carousel with everything that
// serves it (repository, interrupt queue, VBI manager, generator interface), the
// start-up sequence, one pass of the main loop and the console displays. Main thread
// only; the generator interface runs its own thread.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "access/configuration_tree.h"
#include "access/ttx_communication.h"
#include "access/user_database.h"
#include "app/core/configuration_groups.h"
#include "app/core/console_keys.h"
#include "app/core/subtitle_configuration.h"
#include "app/monitor/monitor_server.h"
#include "base/ini_file.h"
#include "base/timer.h"
#include "inserter/configuration_generator.h"
#include "inserter/ttx_generator_interface.h"
#include "platform/clock.h"
#include "platform/folder_lock.h"
#include "rap/rap_net_server.h"
#include "repository/tti_folder.h"
#include "repository/ttx_repository.h"
#include "serial/astet_link.h"
#include "subtitles/subtitle_service.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {

inline constexpr std::uint32_t kOnAirWait = 5001;
inline constexpr std::uint32_t kEscapeInterval = 501;
// The shipped pagorad.ini's pacing: an idle system stays near zero processor load.
inline constexpr std::int32_t kDefaultSleepFlag = 1;
inline constexpr std::uint32_t kDefaultSleepTime = 5;
inline constexpr const char* kDefaultPageLines = "7-22,320-335";
// 525-line video carries teletext on lines 10 to 21 of each field (lines 273 to 284 in
// 525-line numbering for the second field). The card's masks and the VBI manager count
// a second-field line as its field line + 313, the 625-line way, so those are 323-334.
inline constexpr const char* kDefaultNtscPageLines = "10-21,323-334";

class InserterCore final : public TTXCarrousel, private MonitorSources {
 public:
  // The card is opened here; console receives the start-up lines and the displays.
  InserterCore(std::string ini_path, const CardDeviceOpener& opener, ConsoleKeys& keys,
               std::ostream& console);
  ~InserterCore();
  InserterCore(const InserterCore&) = delete;
  InserterCore& operator=(const InserterCore&) = delete;

  // Warnings and errors of the start-up (standard error unless set).
  void SetErrorConsole(std::ostream& errors) { errors_ = &errors; }

  // True when the system is on air. False without a card, when pagorad.ini exists but
  // cannot be loaded (reported on the error console), or when the card does not go on air.
  bool StartUp();
  // False when the system must stop.
  bool MainLoopPass();
  // Writes the repository's pending pages, then stops the generator thread, waiting at
  // most kGeneratorStopWait ms ("OffAir failed" when it does not end in time). False
  // when pages could not be stored (named on the console): the program then ends
  // with exit code 1.
  bool GoOffAir();

  void ShowGeneratorStatus();
  void ShowTransmissionStatistics();

  TTXRepository& repository() { return repository_; }
  InterruptQueue& interrupt_queue() { return interrupt_queue_; }
  VBIManager& vbi() { return vbi_; }
  TTXGeneratorInterface& generator() { return generator_; }
  TTXCommunication& communication() { return communication_; }
  MonitorServer* monitor() { return monitor_.get(); }
  SubtitleService& subtitles() { return subtitles_; }
  // The folder of .tti pages kept on air ("Watch Folder"), when one is configured.
  TTIFolder* watch_folder() { return watch_folder_.get(); }
  // The users (owned by the communication manager); present once StartUp has read the
  // deployment secrets.
  UserDatabase* users() { return communication_.Users(); }
  std::int32_t sleep_flag() const { return sleep_flag_; }
  std::uint32_t sleep_time() const { return sleep_time_; }

 private:
  // The repository folder "Repository"/"Path" names, with a trailing "/".
  std::string RepositoryFolder(IniFile& ini) const;
  // One pagorad per folder: locks the configuration file's folder and the repository
  // folder. False (reported) when another process holds either or a lock fails.
  bool LockFolders(IniFile& ini);
  // False when the folder could not be listed (reported already).
  bool ReadRepository(IniFile& ini);
  // "Repository"/"Watch Folder": reads its .tti files and follows the folder.
  void StartWatchFolder(IniFile& ini);
  // A "Path" or "Watch Folder" value as a folder: relative ones from the program's.
  std::string FolderFromIni(std::string value) const;
  void StartLinks(IniFile& ini);
  void CreateConfigurationTree();
  void StartRapServer(IniFile& ini);
  void StartMonitor(IniFile& ini);
  // Tells on the console which listeners are not up after the start and why.
  void ReportLinksNotUp();
  // MonitorSources: what the monitor shows beyond the engine.
  void FillExternalFigures(MonitorExternalFigures& figures) override;
  std::uint32_t PagesInCarrousel() const;
  // The end of a pass: waits for a descriptor, the wake event or the next deadline, at
  // most the sleep time.
  void WaitForWork();

  std::string ini_path_;
  std::vector<FolderLock> folder_locks_;  // held from the start-up to the end
  std::int64_t start_utc_ms_ = Clock::Now().UtcEpochMs();
  ConsoleKeys& keys_;
  std::ostream& console_;
  std::ostream* errors_ = &std::cerr;
  // Constructed with the carousel and destroyed just before it, after everything that
  // transmits: its destructor writes the pending pages.
  TTXRepository repository_{*this, console_};
  InterruptQueue interrupt_queue_{10};
  VBIManager vbi_{*this, interrupt_queue_};
  TTXGeneratorInterface generator_;
  AstetLinkOpener astet_links_;  // opens the serial ports of "ASTET" links
  TTXCommunication communication_{*this, interrupt_queue_, repository_};
  GeneratorSettingsOf<TTXGeneratorInterface> generator_settings_{generator_};
  // Made once the users exist (StartUp), the groups before the tree that uses them; the
  // connections run their commands on the tree.
  std::unique_ptr<ConfigurationGroups> configuration_groups_;
  std::unique_ptr<ConfigurationTree> configuration_;
  std::unique_ptr<RAPNetServer> rap_server_;  // present when "RAPCommunication" names one
  std::unique_ptr<MonitorServer> monitor_;    // present when "Monitor" is configured
  // The Newfor links of "Communication" and the subtitles they put on air.
  SubtitleService subtitles_{interrupt_queue_, *this};
  SubtitleConfiguration subtitle_configuration_{subtitles_};  // what "Subtitles" shows
  std::unique_ptr<TTIFolder> watch_folder_;
  std::int32_t sleep_flag_ = kDefaultSleepFlag;
  std::uint32_t sleep_time_ = kDefaultSleepTime;
  std::optional<TIMEDELAYM> escape_timer_;  // created at the first Escape, expired
  // The last wait ended on a descriptor or the wake event: the pass after the one that
  // served it runs without a wait, for what that pass left for the next (a page write
  // the repository takes in its slice, a second command in one read).
  bool pass_after_work_ = false;
  bool shutdown_requested_ = false;
};

}  // namespace pagora
