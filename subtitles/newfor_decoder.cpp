#include "subtitles/newfor_decoder.h"

#include "platform/clock.h"
#include "teletext/hamming.h"

namespace pagora {
namespace {

bool IsControl(std::uint8_t byte) {
  return byte == kNewforSetPage || byte == kNewforSetBuffer || byte == kNewforDisplay ||
         byte == kNewforClear || byte == kNewforSetChannel;
}

// Bytes of one buffer row: two Hamming bytes of the row number and the data.
constexpr std::size_t kRowLength = 2 + kNewforRowBytes;

}  // namespace

std::string_view NewforRefusalText(NewforRefusal refusal) {
  switch (refusal) {
    case NewforRefusal::kBadHamming:
      return "a Hamming 8/4 byte does not decode";
    case NewforRefusal::kBadParity:
      return "a row byte has even parity";
    case NewforRefusal::kBadRowNumber:
      return "a row number outside 1 to 24";
    case NewforRefusal::kBadRowCount:
      return "a buffer of no or more than 7 rows";
    case NewforRefusal::kBadMagazine:
      return "a page outside magazines 1 to 8";
    case NewforRefusal::kBadChannel:
      return "a channel outside 1 to 4";
    case NewforRefusal::kIncomplete:
      return "the message was cut off";
  }
  return "?";
}

std::size_t NewforDecoder::ExpectedLength() const {
  switch (pending_.front()) {
    case kNewforSetPage:
      return 5;
    case kNewforSetChannel:
      return 2;
    case kNewforDisplay:
    case kNewforClear:
      return 1;
    case kNewforSetBuffer: {
      if (pending_.size() < 2) return 0;
      const int count = Hamming84Decode(pending_[1]);
      // An undecodable or impossible count ends the message at once, to be refused.
      if (count < 0 || (count & 7) == 0) return 2;
      return 2 + static_cast<std::size_t>(count & 7) * kRowLength;
    }
    default:
      return 1;
  }
}

NewforResult NewforDecoder::Decode() const {
  NewforResult result;
  result.control = pending_.front();
  NewforMessage& m = result.message;
  const auto refuse = [&](NewforRefusal why) {
    result.accepted = false;
    result.refusal = why;
    return result;
  };
  const auto nibble = [&](std::size_t i) { return Hamming84Decode(pending_[i]); };
  switch (result.control) {
    case kNewforSetPage: {
      const int zero = nibble(1), magazine = nibble(2), tens = nibble(3), units = nibble(4);
      if (zero < 0 || magazine < 0 || tens < 0 || units < 0) return refuse(NewforRefusal::kBadHamming);
      if (magazine == 0) {
        if (tens != 0 || units > 7) return refuse(NewforRefusal::kBadMagazine);
        m.kind = NewforMessage::Kind::kSetLanguage;
        m.language = static_cast<std::uint8_t>(units);
      } else if (magazine == 9) {
        if (tens != 9 || units != 9) return refuse(NewforRefusal::kBadMagazine);
        m.kind = NewforMessage::Kind::kEndSubtitling;
      } else if (magazine <= 8) {
        m.kind = NewforMessage::Kind::kSetPage;
        m.page = static_cast<std::uint32_t>(magazine * 0x100 + tens * 0x10 + units);
      } else {
        return refuse(NewforRefusal::kBadMagazine);
      }
      break;
    }
    case kNewforSetBuffer: {
      const int count = nibble(1);
      if (count < 0) return refuse(NewforRefusal::kBadHamming);
      m.kind = NewforMessage::Kind::kSetBuffer;
      m.clear_before = (count & 8) != 0;
      m.row_count = static_cast<std::uint8_t>(count & 7);
      if (m.row_count == 0) return refuse(NewforRefusal::kBadRowCount);
      for (std::size_t r = 0; r < m.row_count; ++r) {
        const std::size_t at = 2 + r * kRowLength;
        const int high = nibble(at), low = nibble(at + 1);
        if (high < 0 || low < 0) return refuse(NewforRefusal::kBadHamming);
        const int row = high * 16 + low;
        if (row < 1 || row > 24) return refuse(NewforRefusal::kBadRowNumber);
        NewforRow& out = m.rows[r];
        out.row = static_cast<std::uint8_t>(row);
        for (std::size_t i = 0; i < kNewforRowBytes; ++i) {
          const std::uint8_t byte = pending_[at + 2 + i];
          if (!HasOddParity(byte)) return refuse(NewforRefusal::kBadParity);
          out.data[i] = byte;
        }
      }
      break;
    }
    case kNewforDisplay:
      m.kind = NewforMessage::Kind::kDisplay;
      break;
    case kNewforClear:
      m.kind = NewforMessage::Kind::kClear;
      break;
    case kNewforSetChannel: {
      const int channel = nibble(1);
      if (channel < 0) return refuse(NewforRefusal::kBadHamming);
      if (channel < 1 || channel > 4) return refuse(NewforRefusal::kBadChannel);
      m.kind = NewforMessage::Kind::kSetChannel;
      m.channel = static_cast<std::uint8_t>(channel);
      break;
    }
    default:
      break;
  }
  result.accepted = true;
  return result;
}

void NewforDecoder::Expire(std::uint32_t now, std::vector<NewforResult>& results) {
  if (pending_.empty() || TickDiff(now, last_byte_) < kMessageGapMs) return;
  NewforResult cut;
  cut.control = pending_.front();
  cut.refusal = NewforRefusal::kIncomplete;
  results.push_back(cut);
  pending_.clear();
}

void NewforDecoder::Feed(std::span<const std::uint8_t> bytes, std::uint32_t now,
                         std::vector<NewforResult>& results) {
  Expire(now, results);
  for (const std::uint8_t byte : bytes) {
    if (pending_.empty()) {
      if (!IsControl(byte)) {
        ++stray_bytes_;
        continue;
      }
      pending_.reserve(2 + kNewforMaxRows * kRowLength);
    }
    pending_.push_back(byte);
    const std::size_t expected = ExpectedLength();
    if (expected != 0 && pending_.size() >= expected) {
      results.push_back(Decode());
      pending_.clear();
    }
  }
  last_byte_ = now;
}

void NewforDecoder::Reset() {
  pending_.clear();
}

}  // namespace pagora
