// The links that subtitling workstations reach the inserter on: a TCP listener, each
// connection one workstation's Newfor session (a few at once, so that a workstation
// that reconnects is not kept out by its own dead connection), or a serial line with one
// session. A link answers every message, logs refused messages in summary (the first
// one of a period, then a count) and takes a workstation's subtitle off when it goes
// silent (through the SubtitleDesk). Main thread only: driven by TimeSlice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/newfor_session.h"
#include "subtitles/subtitle_desk.h"

namespace pagora {

class NewforLink {
 public:
  static constexpr std::uint32_t kRefusalPeriodMs = 10000;

  explicit NewforLink(std::string name) : name_(std::move(name)) {}
  virtual ~NewforLink() = default;
  NewforLink(const NewforLink&) = delete;
  NewforLink& operator=(const NewforLink&) = delete;

  virtual void TimeSlice(std::uint32_t now) = 0;
  // The sessions on the link now.
  virtual std::vector<const NewforSession*> Sessions() const = 0;
  // Where it listens or which device it has: "127.0.0.1:5570", "/dev/ttyUSB0 9600".
  virtual std::string Where() const = 0;

  const std::string& name() const { return name_; }
  std::uint64_t Naks() const { return naks_; }
  // Subtitles the link's workstations put on air, and the tick of the newest (nothing
  // before the first).
  std::uint64_t Displays() const { return displays_; }
  std::optional<std::uint32_t> LastDisplay() const { return last_display_; }
  // True when a session of that name (as SubtitleDesk::PageState::owner_name gives it)
  // is, or was, one of this link's: the link's name, followed for a TCP workstation by a
  // blank and its address.
  bool NamesSession(std::string_view session_name) const;

 protected:
  // Logs the session's new refusals in summary, and counts its new displays.
  void LogRefusals(NewforSession& session, std::uint32_t now);
  void FlushRefusalSummary(std::uint32_t now);

 private:
  std::string name_;
  std::uint64_t naks_ = 0;
  std::uint64_t displays_ = 0;
  std::optional<std::uint32_t> last_display_;
  bool period_open_ = false;
  std::uint32_t period_start_ = 0;
  std::uint32_t unlogged_ = 0;
  std::string last_refusal_;
};

// Opens a TCP link on address:port (port 0 takes a free one, see Where). Null, with the
// system's reason in `error`, when it cannot listen.
std::unique_ptr<NewforLink> OpenNewforNetLink(const std::string& name, const std::string& address,
                                              std::uint16_t port,
                                              const NewforChannelDefaults& defaults,
                                              SubtitleDesk& desk, std::string& error);
// Opens a serial link on a device path, or "COMn" / "n" for a COM port number, 8 data
// bits, no parity, one stop bit. Null, with the reason in `error`, when it cannot.
std::unique_ptr<NewforLink> OpenNewforSerialLink(const std::string& name, const std::string& port,
                                                 std::int32_t baud_rate,
                                                 const NewforChannelDefaults& defaults,
                                                 SubtitleDesk& desk, std::string& error);

}  // namespace pagora
