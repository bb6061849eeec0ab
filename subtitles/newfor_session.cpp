#include "subtitles/newfor_session.h"

#include <utility>

#include "base/text.h"
#include "subtitles/subtitle_page.h"

namespace pagora {
namespace {

std::string PageText(std::uint32_t page) { return UpperHex(page, 3); }

}  // namespace

NewforSession::NewforSession(std::string name, const NewforChannelDefaults& defaults,
                             SubtitleDesk& desk)
    : name_(std::move(name)), defaults_(defaults), desk_(desk), id_(desk.Join(name_)) {
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    channels_[i].page = defaults_.pages[i];
    channels_[i].country = defaults_.country;
  }
}

NewforSession::~NewforSession() {
  desk_.Leave(id_);
}

bool NewforSession::Apply(const NewforMessage& m, std::uint32_t now, Refusal& refusal) {
  ChannelState& channel = channels_[channel_];
  using Kind = NewforMessage::Kind;
  switch (m.kind) {
    case Kind::kSetPage:
      channel.page = m.page;
      return true;
    case Kind::kSetLanguage:
      channel.country = m.language;
      return true;
    case Kind::kEndSubtitling:
      desk_.EndSubtitling(id_, now);
      channel_ = 0;  // channel 1 again after subtitling ended
      return true;
    case Kind::kSetBuffer:
      channel.buffer.assign(m.rows.begin(), m.rows.begin() + m.row_count);
      channel.clear_before = m.clear_before;
      return true;
    case Kind::kSetChannel:
      channel_ = static_cast<std::size_t>(m.channel - 1);
      return true;
    case Kind::kDisplay:
    case Kind::kClear: {
      const bool display = m.kind == Kind::kDisplay;
      if (channel.page == 0) {
        refusal.text = std::string(display ? "display" : "clear") + " on channel " +
                       std::to_string(channel_ + 1) + ": no subtitle page set";
        return false;
      }
      const std::uint8_t national = NationalOptionOfCountry(channel.country);
      const bool done = display ? desk_.Display(id_, channel.page, national, channel.buffer, now)
                                : desk_.Clear(id_, channel.page, national, now);
      if (done && display) {
        ++displays_;
        last_display_ = now;
      }
      if (!done) {
        refusal.text = std::string(display ? "display" : "clear") + " on page " +
                       PageText(channel.page) + ": another link subtitles it";
      }
      return done;
    }
  }
  return false;
}

void NewforSession::Answer(const NewforResult& result, std::uint32_t now,
                           std::vector<std::uint8_t>& answer) {
  ++messages_;
  Refusal refusal;
  bool accepted = result.accepted;
  if (accepted) {
    accepted = Apply(result.message, now, refusal);
  } else {
    refusal.text = "message 0x" + UpperHex(result.control, 2) + ": " +
                   std::string(NewforRefusalText(result.refusal));
  }
  answer.push_back(accepted ? kNewforAck : kNewforNak);
  if (!accepted) {
    ++naks_;
    refusals_.push_back(std::move(refusal));
  }
}

void NewforSession::Receive(std::span<const std::uint8_t> bytes, std::uint32_t now,
                            std::vector<std::uint8_t>& answer) {
  desk_.Heard(id_, now);
  results_.clear();
  decoder_.Feed(bytes, now, results_);
  for (const NewforResult& result : results_) Answer(result, now, answer);
}

void NewforSession::TimeSlice(std::uint32_t now, std::vector<std::uint8_t>& answer) {
  results_.clear();
  decoder_.Expire(now, results_);
  for (const NewforResult& result : results_) Answer(result, now, answer);
}

std::vector<NewforSession::Refusal> NewforSession::TakeRefusals() {
  return std::exchange(refusals_, {});
}

}  // namespace pagora
