// One workstation's Newfor conversation on a link (a TCP connection or a serial line):
// decodes its messages, answers each with ACK or NAK, keeps the four logical channels
// (each with its page, language and buffer) and hands Display and Clear to the shared
// SubtitleDesk. Refusals are counted and reported to the link, which logs them in
// summary. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "subtitles/newfor_decoder.h"
#include "subtitles/subtitle_desk.h"

namespace pagora {

struct NewforChannelDefaults {
  // The subtitle page of channels 1 to 4 (0: the channel has none until message 1).
  std::array<std::uint32_t, 4> pages{0x888, 0, 0, 0};
  std::uint8_t country = 0;  // the language (Newfor country code) of every channel
};

class NewforSession {
 public:
  // A refused message, for the link's log.
  struct Refusal {
    std::string text;  // what was refused and why, e.g. "message 0x8F: a row byte has even parity"
  };

  NewforSession(std::string name, const NewforChannelDefaults& defaults, SubtitleDesk& desk);
  ~NewforSession();
  NewforSession(const NewforSession&) = delete;
  NewforSession& operator=(const NewforSession&) = delete;

  // Takes received bytes; appends the answers (ACK/NAK, one per message) to `answer`.
  void Receive(std::span<const std::uint8_t> bytes, std::uint32_t now,
               std::vector<std::uint8_t>& answer);
  // A message cut off for too long is refused (its NAK appended).
  void TimeSlice(std::uint32_t now, std::vector<std::uint8_t>& answer);

  // Refusals since the last call (the link logs them summarised).
  std::vector<Refusal> TakeRefusals();
  // Subtitles put on air (Display taken) since the last call, and the tick of the newest.
  std::uint64_t TakeDisplays() { return std::exchange(displays_, 0); }
  std::uint32_t LastDisplay() const { return last_display_; }

  const std::string& name() const { return name_; }
  std::uint64_t Messages() const { return messages_; }
  std::uint64_t Naks() const { return naks_; }
  std::uint64_t StrayBytes() const { return decoder_.StrayBytes(); }
  int Channel() const { return static_cast<int>(channel_) + 1; }
  std::uint32_t ChannelPage(int channel) const { return channels_[static_cast<std::size_t>(channel - 1)].page; }

 private:
  struct ChannelState {
    std::uint32_t page = 0;
    std::uint8_t country = 0;
    std::vector<NewforRow> buffer;
    bool clear_before = false;
  };

  bool Apply(const NewforMessage& message, std::uint32_t now, Refusal& refusal);
  void Answer(const NewforResult& result, std::uint32_t now, std::vector<std::uint8_t>& answer);

  std::string name_;
  NewforChannelDefaults defaults_;
  SubtitleDesk& desk_;
  std::uint64_t id_;
  NewforDecoder decoder_;
  std::array<ChannelState, 4> channels_;
  std::size_t channel_ = 0;
  std::vector<NewforResult> results_;
  std::vector<Refusal> refusals_;
  std::uint64_t messages_ = 0;
  std::uint64_t naks_ = 0;
  std::uint64_t displays_ = 0;
  std::uint32_t last_display_ = 0;
};

}  // namespace pagora
