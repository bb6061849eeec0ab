// The item handlers of the configuration tree: what getting and setting each item does
// in the component that owns its value.
#include <cmath>
#include <cstdio>
#include <mutex>

#include "access/configuration_tree.h"
#include "access/configuration_values.h"
#include "access/user_database.h"
#include "access/user_record.h"
#include "app/log_message.h"
#include "messages/message_ids.h"
#include "repository/ttx_repository.h"
#include "teletext/broadcast_service_generator.h"
#include "teletext/enhanced_packet_handler.h"
#include "teletext/enhanced_packet_manager.h"
#include "teletext/interrupt_queue.h"
#include "teletext/page_transmission_manager.h"
#include "teletext/row0_generator.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/vbi_manager.h"

namespace pagora {

using config_value::FixedText;
using config_value::HexText;
using config_value::ReadSigned;
using config_value::ReadUnsigned;
using config_value::ReadYesNo;
using config_value::RealText;
using config_value::YesNo;

namespace {

constexpr std::string_view kComplete = ConfigurationTree::kComplete;
constexpr std::string_view kInternalError = "Internal error";
constexpr std::string_view kIllegalValue = "Illegal value";
constexpr std::string_view kIllegalPageNumber = "Illegal page number";
constexpr std::string_view kCouldNotReadState = "Could not read generator state";
constexpr std::string_view kUnableToChangeState = "Unable to change generator state";
// "Half Hour Time Offset": the offset follows the machine's time zone.
constexpr std::string_view kAutomaticTimeOffset = "Auto";

// Handler numbers of the item table.
enum Handler : std::uint32_t {
  kSystemInfo = 1,
  kGenerator = 2,
  kGeneratorStatus = 3,
  kTeletext = 4,
  kBroadcastService = 5,
  kRepositoryItems = 6,
  kTransmission = 7,
  kPageTiming = 9,
  kStatistics = 10,
  kSubpageCount = 11,
  kConnection = 15,
  kUser = 18,
  kExternalStatistics = 19,
  kRapService = 21,
  kSubtitleLink = 23,  // the instances of Teletext.Subtitles (22)
};

std::string TwoDigits(int v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

std::string ReadingText(std::optional<bool> reading) {
  return reading ? YesNo(*reading) : std::string(kCouldNotReadState);
}

// The page number of a default timing or subpage count: hexadecimal, a valid carousel page.
std::optional<std::uint32_t> ReadPageNumber(std::string_view text) {
  const auto page = ReadUnsigned(text, 16);
  if (!page || !TTXCarrousel::IsValidPageNumber(*page)) return std::nullopt;
  return page;
}

// A percentage given to the page transmission, which keeps it in millionths rounded
// down: a decimal text like 33.3333 is meant exactly, so the binary value is nudged to
// the middle of its millionth first and reads back as written.
double MillionthsPercent(double percent) {
  const double millionths = std::floor(percent / 100.0 * 1000000.0 + 1e-6);
  return std::min((millionths + 0.5) / 10000.0, 100.0);
}

// Refused while another writer holds the carousel: the change would land in the middle
// of its work. The carousel takes the lock again itself when the page is on air.
std::string ChangeDefaultTiming(TTXCarrousel& carousel, const TTXCarrousel::DefaultPageTiming& t) {
  if (!carousel.Lock()) return "Unable to change timing";
  carousel.Abort();
  if (carousel.SetDefaultPageTiming(t) != TTXCarrousel::kDone) return "Unable to change timing";
  return std::string(kComplete);
}

}  // namespace

std::string ConfigurationTree::HandlerGet(const ItemEntry& entry, Path path) {
  const std::uint32_t item = entry.item;
  switch (entry.handler) {
    case kSystemInfo:
      return SystemInfoGet(item);
    case kGenerator:
      return GeneratorGet(item);
    case kGeneratorStatus:
      return GeneratorStatusGet(item);
    case kTeletext:
      return TeletextGet(item);
    case kBroadcastService:
      return BroadcastGet(item);
    case kRepositoryItems:
      return RepositoryGet(item);
    case kTransmission:
      return TransmissionGet(item);
    case kPageTiming:
      return PageTimingGet(item, path);
    case kStatistics:
      return StatisticsGet(item);
    case kSubpageCount:
      return SubpageCountGet(path);
    case kConnection:
      return ConnectionGet(item, path);
    case kUser:
      return UserGet(item, path);
    case kExternalStatistics:
      return ExternalStatisticsGet(item);
    case kRapService:
      return RapGet(item, path);
    case kSubtitleLink:
      return SubtitleLinkGet(item, path);
    default:
      return std::string(kUnknownGroup);
  }
}

std::string ConfigurationTree::HandlerSet(const ItemEntry& entry, Path path,
                                          std::string_view value) {
  const std::uint32_t item = entry.item;
  switch (entry.handler) {
    case kGenerator:
      return GeneratorSet(item, value);
    case kTeletext:
      return TeletextSet(item, value);
    case kBroadcastService:
      return BroadcastSet(item, value);
    case kRepositoryItems:
      return RepositorySet(item, value);
    case kTransmission:
      return TransmissionSet(item, value);
    case kPageTiming:
      return PageTimingSet(item, path, value);
    case kUser:
      return UserSet(item, path, value);
    case kRapService:
      return RapSet(item, path, value);
    case kSystemInfo:
    case kGeneratorStatus:
    case kStatistics:
    case kSubpageCount:
    case kConnection:
    case kExternalStatistics:
    case kSubtitleLink:
      return std::string(kReadOnly);
    default:
      return std::string(kUnknownGroup);
  }
}

std::string ConfigurationTree::StoredValue(const Found& found, Path path) {
  const ItemEntry& entry = items_.Entry(found.entry);
  // "Backup Interval" reads "N/A" unless the method is "Interval"; the file keeps the
  // number, which sets the interval again.
  if (entry.handler == kRepositoryItems && entry.item == 1) {
    return std::to_string(components_.repository.Interval());
  }
  return HandlerGet(entry, path);
}

// --- System Info, statistics ----------------------------------------------------------

std::string ConfigurationTree::SystemInfoGet(std::uint32_t item) {
  switch (item) {
    case 0:
      return components_.version_banner ? components_.version_banner() : "";
    case 1: {
      const CivilTime t = components_.start_time ? components_.start_time() : CivilTime{};
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%02d/%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year,
                    t.hour, t.minute, t.second);
      return buffer;
    }
    case 2: {
      std::uint32_t count = 0;
      for (std::uint32_t page = TTXCarrousel::kFirstPage; page <= 0x8FE; ++page) {
        if (components_.carousel.SubpageCount(page) != 0) ++count;
      }
      return std::to_string(count);
    }
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::StatisticsGet(std::uint32_t item) {
  VBIManager& vbi = components_.vbi;
  if (item == 0) return vbi.LinesInUse().Print();
  std::lock_guard lock(vbi.Mutex());
  TransmissionStatistics& s = vbi.Statistics();
  switch (item) {
    case 1:
      return std::to_string(s.total_slots.Total());
    case 2:
      return FixedText(s.total_slots.Rate(), 1);
    case 3:
      return std::to_string(s.blank_slots.Total());
    case 4:
      return RealText(s.blank_slots.Rate());
    case 5:
      return FixedText(s.page_packets.Rate(), 1);
    case 6:
      return FixedText(s.filler_packets.Rate(), 1);
    case 7:
      return FixedText(s.pages.Rate(), 2);
    case 8:
      return FixedText(s.interrupted_pages.Rate(), 2);
    case 9:
      return FixedText(s.out_of_sequence_pages.Rate(), 2);
    case 10:
      return FixedText(s.broadcast_service_packets.Rate(), 2);
    case 11:
      return FixedText(s.broadcast_service_forced.Rate(), 2);
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::ExternalStatisticsGet(std::uint32_t item) {
  std::lock_guard lock(components_.vbi.Mutex());
  RateCounter& all = EnhancedPacketHandler::AllSentCounter();
  RateCounter& shared = components_.vbi.Statistics().raw_packets_on_page_lines;
  switch (item) {
    case 0:
      return std::to_string(all.Total());
    case 1:
      return FixedText(all.Rate(), 2);
    case 2:
      return std::to_string(shared.Total());
    case 3:
      return FixedText(shared.Rate(), 2);
    default:
      return std::string(kUnknownItem);
  }
}

// --- Teletext -------------------------------------------------------------------------

std::string ConfigurationTree::TeletextGet(std::uint32_t item) {
  VBIManager& vbi = components_.vbi;
  switch (item) {
    case 0: {
      std::lock_guard lock(vbi.Mutex());
      return vbi.PageTransmission().PageLines().Print();
    }
    case 1:
      return std::to_string(vbi.FramingCode());
    case 2: {
      std::lock_guard lock(vbi.Mutex());
      return vbi.PageTransmission().Row0().Format();
    }
    case 3: {
      std::lock_guard lock(vbi.Mutex());
      return std::string(vbi.PageTransmission().Row0().LanguageName());
    }
    case 4:
      return std::to_string(components_.interrupt_queue.Capacity());
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::TeletextSet(std::uint32_t item, std::string_view value) {
  VBIManager& vbi = components_.vbi;
  switch (item) {
    case 0:
      return SetPageLines(value);
    case 1: {
      const auto code = ReadSigned(value);
      if (!code || *code < 0 || *code > 255) return "Out of range";
      vbi.SetFramingCode(static_cast<std::uint8_t>(*code));
      return std::string(kComplete);
    }
    case 2: {
      std::lock_guard lock(vbi.Mutex());
      Row0Generator& row0 = vbi.PageTransmission().Row0();
      const std::string old_format = row0.Format();
      int width = 0;
      if (!row0.SetFormat(value, &width)) {
        // A refused format leaves the header as it was.
        row0.SetFormat(old_format);
        return "Illegal format or too long: the header holds " +
               std::to_string(kHeaderTextSize) + " characters, this format gives " +
               std::to_string(width);
      }
      return std::string(kComplete);
    }
    case 3: {
      std::lock_guard lock(vbi.Mutex());
      if (!vbi.PageTransmission().Row0().SetLanguage(value)) return "Unknown language";
      return std::string(kComplete);
    }
    case 4: {
      const auto size = ReadUnsigned(value);
      if (!size || *size < 2 || *size > 1000) return std::string(kIllegalValue);
      if (!components_.interrupt_queue.Resize(*size)) return "Unable to change queue size";
      return std::string(kComplete);
    }
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::SetPageLines(std::string_view value) {
  std::string compact;
  for (char c : value) {
    if (c != ' ') compact += c;
  }
  const Sequence lines = Sequence::Parse(compact);
  ConfigurationGenerator* generator = components_.generator;
  // The VBI manager's mutex is never held while the generator is called: its handshake
  // waits for the generator thread, which needs the mutex.
  if (generator == nullptr || !generator->DisableCard()) {
    return "Unable to change lines. (Generator busy)";
  }
  PageTransmissionManager& ptm = components_.vbi.PageTransmission();
  Sequence old_lines;
  bool changed = false;
  {
    std::lock_guard lock(components_.vbi.Mutex());
    old_lines = ptm.PageLines();
    changed = ptm.SetPageLines(lines);
  }
  bool ok = changed && generator->SetInsertLinesFromVbi();
  if (!ok) {
    {
      std::lock_guard lock(components_.vbi.Mutex());
      ptm.SetPageLines(old_lines);
    }
    if (changed) generator->SetInsertLinesFromVbi();
  }
  if (!generator->EnableCard()) return "Could not enable generator again";
  if (!ok) {
    LogMessage(msg::kVbiLinesOverlapping).AddArgument(value);
    return "Overlapping or unsupported lines";
  }
  return std::string(kComplete);
}

std::string ConfigurationTree::TransmissionGet(std::uint32_t item) {
  std::lock_guard lock(components_.vbi.Mutex());
  PageTransmissionManager& ptm = components_.vbi.PageTransmission();
  switch (item) {
    case 5:
      return RealText(ptm.InterruptedPercent());
    case 6:
      return RealText(ptm.OutOfSequencePercent());
    case 7:
      return YesNo(ptm.RowAdaptive());
    case 8:
      return YesNo(ptm.Mode() == TransmissionMode::kSerial);
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::TransmissionSet(std::uint32_t item, std::string_view value) {
  std::lock_guard lock(components_.vbi.Mutex());
  PageTransmissionManager& ptm = components_.vbi.PageTransmission();
  switch (item) {
    case 5:
    case 6: {
      const double percent = config_value::ReadReal(value);
      if (!(percent >= 0.0 && percent <= 100.0)) return std::string(kIllegalValue);
      const bool ok = item == 5 ? ptm.SetInterruptedPercent(MillionthsPercent(percent))
                                : ptm.SetOutOfSequencePercent(MillionthsPercent(percent));
      return ok ? std::string(kComplete) : std::string(kIllegalValue);
    }
    case 7:
      ptm.SetRowAdaptive(ReadYesNo(value));
      return std::string(kComplete);
    case 8: {
      // The new transmission keeps the shares and the row-adaptive switch, so that the
      // stored values, replayed in any order, give what was set.
      const double interrupted = ptm.InterruptedPercent();
      const double out_of_sequence = ptm.OutOfSequencePercent();
      const bool row_adaptive = ptm.RowAdaptive();
      ptm.SetMode(ReadYesNo(value) ? TransmissionMode::kSerial : TransmissionMode::kParallel);
      ptm.SetInterruptedPercent(MillionthsPercent(interrupted));
      ptm.SetOutOfSequencePercent(MillionthsPercent(out_of_sequence));
      ptm.SetRowAdaptive(row_adaptive);
      return std::string(kComplete);
    }
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::SubpageCountGet(Path path) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return std::string(kIllegalPageNumber);
  return std::to_string(components_.carousel.SubpageCount(*page));
}

// --- Repository -------------------------------------------------------------------------

std::string ConfigurationTree::RepositoryGet(std::uint32_t item) {
  switch (item) {
    case 0:
      return std::string(components_.repository.MethodText());
    case 1:
      return components_.repository.IntervalText();
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::RepositorySet(std::uint32_t item, std::string_view value) {
  switch (item) {
    case 0:
      return components_.repository.SetMethod(value)
                 ? std::string(kComplete)
                 : std::string(TTXRepository::kIllegalValueReply);
    case 1:
      return components_.repository.SetInterval(value) ? std::string(kComplete)
                                                       : std::string(TTXRepository::kIntervalReply);
    default:
      return std::string(kUnknownItem);
  }
}

// --- Broadcast Service --------------------------------------------------------------------

std::string ConfigurationTree::BroadcastGet(std::uint32_t item) {
  std::lock_guard lock(components_.vbi.Mutex());
  BroadcastServiceGenerator& b = components_.vbi.PageTransmission().BroadcastService();
  switch (item) {
    case 0:
      return YesNo(b.IsActive());
    case 1:
      return std::to_string(b.MinInterval());
    case 2:
      return std::to_string(b.MaxInterval());
    case 3:
      return std::to_string(b.NetworkIdentification());
    case 4:
      return b.StatusDisplay();
    case 5: {
      std::uint32_t page = 0;
      std::uint16_t subcode = 0;
      if (!b.InitialPage(page, subcode)) return "Failed to decode base page";
      std::string text = HexText(page);
      if (subcode != 0x3F7F) text += " " + HexText(subcode);
      return text;
    }
    case 6:
      return b.AutomaticTimeOffset() ? std::string(kAutomaticTimeOffset)
                                     : std::to_string(b.TimeOffset());
    case 7:
      return std::to_string(b.ProgramLabel1());
    case 8:
      return std::to_string(b.ProgramLabel2());
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::BroadcastSet(std::uint32_t item, std::string_view value) {
  std::lock_guard lock(components_.vbi.Mutex());
  BroadcastServiceGenerator& b = components_.vbi.PageTransmission().BroadcastService();
  const auto number = ReadUnsigned(value);
  switch (item) {
    case 0:
      b.SetActive(EqualsIgnoringCase(value, "YES"));
      return std::string(kComplete);
    case 1:
    case 2: {
      if (!number || *number < BroadcastServiceGenerator::kShortestInterval) {
        return "Illegal argument";
      }
      const bool ok = item == 1 ? b.SetMinInterval(*number) : b.SetMaxInterval(*number);
      return ok ? std::string(kComplete) : "Illegal argument";
    }
    case 3:
      b.SetNetworkIdentification(static_cast<std::uint16_t>(number.value_or(0)));
      return std::string(kComplete);
    case 4:
      b.SetStatusDisplay(value);
      return std::string(kComplete);
    case 5: {
      std::string_view rest = value;
      const auto page = ReadUnsigned(rest, 16);
      std::size_t p = 0;
      while (p < rest.size() && rest[p] == ' ') ++p;
      while (p < rest.size() && rest[p] != ' ') ++p;
      std::uint16_t subcode = 0x3F7F;
      if (value.size() != 3) {
        subcode = static_cast<std::uint16_t>(ReadUnsigned(rest.substr(p), 16).value_or(0));
      }
      if (!page || !b.SetInitialPage(*page, subcode)) return std::string(kIllegalPageNumber);
      return std::string(kComplete);
    }
    case 6: {
      if (EqualsIgnoringCase(value, kAutomaticTimeOffset)) {
        b.SetAutomaticTimeOffset();
        return std::string(kComplete);
      }
      const auto offset = ReadSigned(value);
      if (!b.SetTimeOffset(offset.value_or(0))) return "Illegal argument";
      return std::string(kComplete);
    }
    case 7:
      b.SetProgramLabel1(static_cast<std::uint16_t>(number.value_or(0)));
      return std::string(kComplete);
    case 8:
      b.SetProgramLabel2(static_cast<std::uint16_t>(number.value_or(0)));
      return std::string(kComplete);
    default:
      return std::string(kUnknownItem);
  }
}

// --- Generator --------------------------------------------------------------------------

std::string ConfigurationTree::GeneratorGet(std::uint32_t item) {
  ConfigurationGenerator* g = components_.generator;
  switch (item) {
    case 0:
      return ReadingText(g != nullptr ? g->InserterMode() : std::nullopt);
    case 1:
      return ReadingText(g != nullptr ? g->InternalVideo() : std::nullopt);
    case 2:
      return ReadingText(g != nullptr ? g->DataShaping() : std::nullopt);
    case 3:
      return ReadingText(g != nullptr ? g->Bypass() : std::nullopt);
    case 4:
      return ReadingText(g != nullptr ? g->ColourBars() : std::nullopt);
    case 5:
      return YesNo(g != nullptr && g->AutoInternalVideo());
    case 6: {
      const auto lines = g != nullptr ? g->AuxLines() : std::nullopt;
      return lines ? lines->Print() : "Could not read AUX lines";
    }
    case 7: {
      const auto lines = g != nullptr ? g->BlankLines() : std::nullopt;
      return lines ? lines->Print() : "Could not read blank lines";
    }
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::GeneratorSet(std::uint32_t item, std::string_view value) {
  ConfigurationGenerator* g = components_.generator;
  const bool on = ReadYesNo(value);
  switch (item) {
    case 0: {
      if (on) {
        if (g == nullptr || !g->SetInsertionMode(true, true))
          return "Unable to change inserter mode";
        return std::string(kComplete);
      }
      const auto shaping = g != nullptr ? g->DataShaping() : std::nullopt;
      if (!shaping) return "Generator card access error";
      if (!g->SetInsertionMode(false, *shaping)) return "Unable to change inserter mode";
      return std::string(kComplete);
    }
    case 1:
      if (g == nullptr || !g->SetInternalVideo(on)) return std::string(kUnableToChangeState);
      return std::string(kComplete);
    case 2: {
      const auto inserter = g != nullptr ? g->InserterMode() : std::nullopt;
      if (!inserter) return "Unable to read generator state";
      if (*inserter) return "Data shaping can only be control in generator mode";
      if (!g->SetInsertionMode(false, on)) return std::string(kUnableToChangeState);
      return std::string(kComplete);
    }
    case 3:
      if (g == nullptr || !g->SetBypass(on)) return std::string(kUnableToChangeState);
      return std::string(kComplete);
    case 4:
      if (g == nullptr || !g->SetColourBars(on)) return std::string(kUnableToChangeState);
      return std::string(kComplete);
    case 5:
      if (g != nullptr) g->SetAutoInternalVideo(on);
      return std::string(kComplete);
    case 6:
    case 7: {
      const Sequence lines = Sequence::Parse(value);
      const bool ok = g != nullptr && (item == 6 ? g->SetAuxLines(lines) : g->SetBlankLines(lines));
      return ok ? std::string(kComplete) : "Unsupported or conflicting lines";
    }
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::GeneratorStatusGet(std::uint32_t item) {
  if (item > 7) return std::string(kUnknownItem);
  if (components_.generator == nullptr) return "N/A";
  return components_.generator->StatusText(static_cast<int>(item));
}

// --- Default Page Timing ------------------------------------------------------------------

std::string ConfigurationTree::PageTimingGet(std::uint32_t item, Path path) {
  if (path.size() < 2) return std::string(kInternalError);
  const auto page = ReadPageNumber(path[path.size() - 2]);
  if (!page) return std::string(kIllegalPageNumber);
  const TTXCarrousel::DefaultPageTiming t = components_.carousel.GetDefaultPageTiming(*page);
  std::int32_t v = -1;
  switch (item) {
    case 0:
      v = t.min_transmit_time;
      break;
    case 1:
      v = t.max_transmit_time;
      break;
    case 2:
      v = t.default_min_subpage_time;
      break;
    case 3:
      v = t.default_max_subpage_time;
      break;
    default:
      return std::string(kUnknownItem);
  }
  return v == -1 ? std::string() : std::to_string(v);
}

std::string ConfigurationTree::PageTimingSet(std::uint32_t item, Path path,
                                             std::string_view value) {
  if (path.size() < 2) return std::string(kInternalError);
  const auto page = ReadPageNumber(path[path.size() - 2]);
  if (!page) return std::string(kIllegalPageNumber);
  if (item > 3) return std::string(kUnknownItem);
  if (current_user_ != nullptr && !current_user_->can_set_default_page_timing_for.Contains(*page)) {
    return "Access denied. Can't change page timing";
  }
  // Unset for an empty text or one that is no number; the timings are 31-bit.
  const auto number = ReadUnsigned(value);
  const std::int32_t v =
      number ? static_cast<std::int32_t>(std::min<std::uint32_t>(*number, 0x7FFFFFFE)) : -1;
  TTXCarrousel::DefaultPageTiming t = components_.carousel.GetDefaultPageTiming(*page);
  t.page_number = static_cast<std::uint16_t>(*page);
  std::int32_t* fields[] = {&t.min_transmit_time, &t.max_transmit_time, &t.default_min_subpage_time,
                            &t.default_max_subpage_time};
  *fields[item] = v;
  return ChangeDefaultTiming(components_.carousel, t);
}

std::string ConfigurationTree::PageTimingAdd(Path path) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return std::string(kIllegalPageNumber);
  if (current_user_ != nullptr && !current_user_->can_set_default_page_timing_for.Contains(*page)) {
    return "Access denied. Can't add page timing for this page";
  }
  return std::string(kComplete);
}

std::string ConfigurationTree::PageTimingRemove(Path path) {
  const auto page = ReadPageNumber(path.back());
  if (!page) return std::string(kIllegalPageNumber);
  if (current_user_ != nullptr && !current_user_->can_set_default_page_timing_for.Contains(*page)) {
    return "Access denied. Can't remove page timing for this page";
  }
  TTXCarrousel::DefaultPageTiming t;
  t.page_number = static_cast<std::uint16_t>(*page);
  return ChangeDefaultTiming(components_.carousel, t);
}

// --- Connections, users -------------------------------------------------------------------

std::string ConfigurationTree::ConnectionGet(std::uint32_t item, Path path) {
  if (path.size() < 2) return std::string(kInternalError);
  ConfigurationConnections* c = components_.connections;
  const std::string_view name = path[path.size() - 2];
  std::optional<std::size_t> index;
  for (std::size_t i = 0; c != nullptr && i < c->ConnectionCount() && !index; ++i) {
    if (EqualsIgnoringCase(c->ConnectionName(i), name)) index = i;
  }
  if (!index) return std::string(kUnknownGroup);
  switch (item) {
    case 3: {
      const std::uint32_t seconds =
          TickDiff(Clock::Now().TickCount(), c->ConnectTick(*index)) / 1000;
      return std::to_string(seconds / 3600) + ":" + TwoDigits(static_cast<int>(seconds / 60 % 60)) +
             ":" + TwoDigits(static_cast<int>(seconds % 60));
    }
    case 4:
      return c->ConnectionUserText(*index);
    default:
      return std::string(kUnknownItem);
  }
}

std::string ConfigurationTree::UserGet(std::uint32_t item, Path path) {
  if (components_.users == nullptr) return std::string(kUnknownGroup);
  return components_.users->GetItem(path, item);
}

std::string ConfigurationTree::UserSet(std::uint32_t item, Path path, std::string_view value) {
  if (components_.users == nullptr) return std::string(kUnknownGroup);
  return components_.users->SetItem(path, item, value, loading_);
}

// --- RAP Services -------------------------------------------------------------------------

std::string ConfigurationTree::RapGet(std::uint32_t item, Path path) {
  if (path.size() < 2) return std::string(kInternalError);
  std::lock_guard lock(components_.vbi.Mutex());
  EnhancedPacketHandler* h = components_.vbi.EnhancedPackets().FindHandler(path[path.size() - 2]);
  if (h == nullptr) return "Unknow service";
  switch (item) {
    case 0:
      return YesNo(h->SharesPageLines());
    case 1:
      return h->Lines().Print();
    case 2:
      return RealText(h->SentCounter().Rate());
    default: {
      auto v = h->GetConfigValue(static_cast<int>(item));
      return v ? *v : std::string(kUnknownItem);
    }
  }
}

std::string ConfigurationTree::RapSet(std::uint32_t item, Path path, std::string_view value) {
  if (path.size() < 2) return std::string(kInternalError);
  const std::string& name = path[path.size() - 2];
  EnhancedPacketManager& manager = components_.vbi.EnhancedPackets();
  bool known = false;
  {
    std::lock_guard lock(components_.vbi.Mutex());
    known = manager.FindHandler(name) != nullptr;
  }
  if (!known) {
    // Made outside the mutex; the manager takes it to add the service.
    std::unique_ptr<EnhancedPacketHandler> made;
    if (components_.rap_services) made = components_.rap_services(name, 50);
    if (made == nullptr || !manager.AddHandler(std::move(made))) {
      return "Unable to add RAP service " + name;
    }
  }
  bool lines_changed = false;
  const std::string reply = [&]() -> std::string {
    std::lock_guard lock(components_.vbi.Mutex());
    EnhancedPacketHandler* h = manager.FindHandler(name);
    if (h == nullptr) return "Unable to add RAP service " + name;
    switch (item) {
      case 0:
      case 1: {
        const bool share = item == 0 ? ReadYesNo(value) : h->SharesPageLines();
        const Sequence lines = item == 1 ? Sequence::Parse(value) : h->Lines();
        if (share == h->SharesPageLines() && lines.Normalised() == h->Lines().Normalised()) {
          return std::string(kComplete);
        }
        if (item == 1 && !lines.WellFormed()) return "Could not allocate lines for " + name;
        if (!manager.SetHandlerLines(name, share, lines)) {
          return "Could not allocate lines for " + name;
        }
        lines_changed = true;
        return std::string(kComplete);
      }
      default: {
        std::string_view refusal;
        if (h->SetConfigItem(static_cast<int>(item), value, refusal)) {
          return std::string(kComplete);
        }
        return std::string(refusal.empty() ? kIllegalValue : refusal);
      }
    }
  }();
  // New lines of a service reach the card's insert lines outside the VBI mutex.
  if (lines_changed && components_.generator != nullptr) {
    components_.generator->SetInsertLinesFromVbi();
  }
  return reply;
}

std::string ConfigurationTree::RapAdd(Path path) {
  std::lock_guard lock(components_.vbi.Mutex());
  if (components_.vbi.EnhancedPackets().FindHandler(path.back()) != nullptr) {
    return "RAP service already exists";
  }
  // The service itself is made by the first of the defaults' SETs.
  return std::string(kComplete);
}

std::string ConfigurationTree::RapRemove(Path path) {
  std::lock_guard lock(components_.vbi.Mutex());
  if (!components_.vbi.EnhancedPackets().RemoveHandler(path.back())) {
    return "Could not remove RAP service '" + path.back() + "'";
  }
  return std::string(kComplete);
}

// --- Subtitles ------------------------------------------------------------------------

std::string ConfigurationTree::SubtitleLinkGet(std::uint32_t item, Path path) {
  if (path.size() < 2) return std::string(kInternalError);
  const ConfigurationSubtitles* s = components_.subtitles;
  const std::string_view name = path[path.size() - 2];
  std::optional<SubtitleLinkStatus> link;
  for (std::size_t i = 0; s != nullptr && i < s->SubtitleLinkCount() && !link; ++i) {
    SubtitleLinkStatus candidate = s->SubtitleLink(i);
    if (EqualsIgnoringCase(candidate.name, name)) link = std::move(candidate);
  }
  if (!link) return "Unknown link";
  switch (item) {
    case 0:
      return link->where;
    case 1: {
      std::string pages;
      for (const std::uint32_t page : link->pages) {
        if (!pages.empty()) pages += ',';
        pages += config_value::HexText(page);
      }
      return pages;
    }
    case 2:
      return link->language;
    case 3:
      return std::to_string(link->workstations);
    case 4:
      return YesNo(link->on_air);
    case 5:
      return std::to_string(link->shown);
    case 6: {
      if (!link->last_display) return {};
      // Local time of the tick: now, less the time since.
      const Clock& clock = Clock::Now();
      const std::int64_t at = clock.UtcEpochMs() + std::int64_t{clock.UtcOffsetMinutes()} * 60000 -
                              TickDiff(clock.TickCount(), *link->last_display);
      const CivilTime t = CivilFromEpochMs(at);
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, "%02d/%02d-%04d %02d:%02d:%02d", t.day, t.month, t.year,
                    t.hour, t.minute, t.second);
      return buffer;
    }
    case 7:
      return std::to_string(link->naks);
    default:
      return std::string(kUnknownItem);
  }
}

}  // namespace pagora
