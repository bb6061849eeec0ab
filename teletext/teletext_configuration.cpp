#include "teletext/teletext_configuration.h"

#include <mutex>
#include <string>

#include "base/configuration_values.h"
#include "base/log_message.h"
#include "messages/message_ids.h"
#include "teletext/insert_line_control.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/row0_generator.h"
#include "teletext/vbi_manager.h"

namespace pagora {

ConfigurationReply TeletextConfiguration::Get(std::uint32_t item, ConfigurationPath) {
  switch (item) {
    case 0: {
      std::lock_guard lock(vbi_.Mutex());
      return ConfigurationReply::Value(vbi_.PageTransmission().PageLines().Print());
    }
    case 1:
      return ConfigurationReply::Value(std::to_string(vbi_.FramingCode()));
    case 2: {
      std::lock_guard lock(vbi_.Mutex());
      return ConfigurationReply::Value(vbi_.PageTransmission().Row0().Format());
    }
    case 3: {
      std::lock_guard lock(vbi_.Mutex());
      return ConfigurationReply::Value(std::string(vbi_.PageTransmission().Row0().LanguageName()));
    }
    case 4:
      return ConfigurationReply::Value(std::to_string(interrupt_queue_.Capacity()));
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply TeletextConfiguration::Set(std::uint32_t item, ConfigurationPath,
                                              std::string_view value,
                                              const ConfigurationCaller&) {
  switch (item) {
    case 0:
      return SetPageLines(value);
    case 1: {
      const auto code = config_value::ReadSigned(value);
      if (!code || *code < 0 || *code > 255) return ConfigurationReply::Refused("Out of range");
      vbi_.SetFramingCode(static_cast<std::uint8_t>(*code));
      return ConfigurationReply::Complete();
    }
    case 2: {
      std::lock_guard lock(vbi_.Mutex());
      Row0Generator& row0 = vbi_.PageTransmission().Row0();
      const std::string old_format = row0.Format();
      int width = 0;
      if (!row0.SetFormat(value, &width)) {
        // A refused format leaves the header as it was.
        row0.SetFormat(old_format);
        return ConfigurationReply::Refused(
            "Illegal format or too long: the header holds " + std::to_string(kHeaderTextSize) +
            " characters, this format gives " + std::to_string(width));
      }
      return ConfigurationReply::Complete();
    }
    case 3: {
      std::lock_guard lock(vbi_.Mutex());
      if (!vbi_.PageTransmission().Row0().SetLanguage(value)) {
        return ConfigurationReply::Refused("Unknown language");
      }
      return ConfigurationReply::Complete();
    }
    case 4: {
      const auto size = config_value::ReadUnsigned(value);
      if (!size || *size < 2 || *size > 1000) return ConfigurationReply::Refused("Illegal value");
      if (!interrupt_queue_.Resize(*size)) {
        return ConfigurationReply::Refused("Unable to change queue size");
      }
      return ConfigurationReply::Complete();
    }
    default:
      return ConfigurationReply::UnknownItem();
  }
}

ConfigurationReply TeletextConfiguration::SetPageLines(std::string_view value) {
  std::string compact;
  for (char c : value) {
    if (c != ' ') compact += c;
  }
  const Sequence lines = Sequence::Parse(compact);
  // The VBI manager's mutex is never held while the card is called: its handshake
  // waits for the generator thread, which needs the mutex.
  if (card_ == nullptr || !card_->DisableCard()) {
    return ConfigurationReply::Refused("Unable to change lines. (Generator busy)");
  }
  PageTransmissionManager& ptm = vbi_.PageTransmission();
  Sequence old_lines;
  bool changed = false;
  {
    std::lock_guard lock(vbi_.Mutex());
    old_lines = ptm.PageLines();
    changed = ptm.SetPageLines(lines);
  }
  const bool ok = changed && card_->SetInsertLinesFromVbi();
  if (!ok) {
    {
      std::lock_guard lock(vbi_.Mutex());
      ptm.SetPageLines(old_lines);
    }
    if (changed) card_->SetInsertLinesFromVbi();
  }
  if (!card_->EnableCard()) return ConfigurationReply::Refused("Could not enable generator again");
  if (!ok) {
    LogMessage(msg::kVbiLinesOverlapping).AddArgument(value);
    return ConfigurationReply::Refused("Overlapping or unsupported lines");
  }
  return ConfigurationReply::Complete();
}

}  // namespace pagora
