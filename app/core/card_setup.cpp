#include "app/core/card_setup.h"

#include <algorithm>
#include <memory>
#include <ostream>

#include "base/text.h"
#include "inserter/t42_output.h"
#include "platform/console.h"
#include "teletext/page_number.h"

namespace pagora {
namespace {

constexpr const char* kSection = "VirtualCard";

std::string Named(const std::string& key, const std::string& value) {
  return std::string("[") + kSection + "] " + key + "=" + value;
}

bool AllLetters(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Text without control characters (UTF-8 bytes pass).
bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c >= 0x20 && c != 0x7F; });
}

// Reads the [VirtualCard] keys, refusing what cannot work.
class Reader {
 public:
  Reader(IniFile& ini, CardSetup& setup) : ini_(ini), setup_(setup) {}

  // The key's value when it is given.
  bool Get(const std::string& key, std::string& value) { return ini_.Get(kSection, key, value); }

  void Refuse(const std::string& key, const std::string& value, const std::string& why) {
    setup_.refused.push_back(Named(key, value) + ": " + why);
  }

 private:
  IniFile& ini_;
  CardSetup& setup_;
};

void ReadStandard(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("Standard", value)) return;
  const std::string upper = UpperCase(value);
  if (upper == "PAL" || upper == "NTSC") {
    s.card.ntsc = upper == "NTSC";
  } else {
    r.Refuse("Standard", value, "the standard is PAL or NTSC; PAL is used");
  }
}

void ReadClock(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("Clock", value)) return;
  const std::string upper = UpperCase(value);
  if (upper == "REALTIME") {
    s.clock = VirtualCardClock::kRealTime;
  } else if (upper == "FAST") {
    s.clock = VirtualCardClock::kFast;
  } else if (upper == "OUTPUT") {
    s.clock = VirtualCardClock::kOutput;
  } else {
    r.Refuse("Clock", value, "the clock is RealTime, Fast or Output; RealTime is used");
  }
}

void ReadT42LinesPerField(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("T42LinesPerField", value)) return;
  const std::string range = "1 to " + std::to_string(T42Output::kMaxLinesPerField);
  const auto number = value.size() <= 6 ? ParseWholeNumber<unsigned long>(value) : std::nullopt;
  if (!number) {
    r.Refuse("T42LinesPerField", value,
             "not a number of packets; " + std::to_string(s.t42_lines_per_field) + " is used");
    return;
  }
  const unsigned long lines = *number;
  s.t42_lines_per_field = std::clamp<unsigned long>(lines, 1, T42Output::kMaxLinesPerField);
  if (lines != s.t42_lines_per_field) {
    r.Refuse(
        "T42LinesPerField", value,
        "a field is " + range + " packets; " + std::to_string(s.t42_lines_per_field) + " is used");
  }
}

void ReadQueueFields(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("QueueFields", value)) return;
  const auto number = value.size() <= 6 ? ParseWholeNumber<unsigned long>(value) : std::nullopt;
  if (!number) {
    r.Refuse("QueueFields", value,
             "not a number of fields; " + std::to_string(s.card.queue_fields) + " is used");
    return;
  }
  const unsigned long fields = *number;
  s.card.queue_fields = std::clamp<unsigned long>(fields, 1, 50);
  if (fields != s.card.queue_fields) {
    r.Refuse("QueueFields", value,
             "the card queues 1 to 50 fields; " + std::to_string(s.card.queue_fields) + " is used");
  }
}

void ReadInitialPage(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("TSInitialPage", value)) return;
  const std::optional<std::uint32_t> page = ParsePageNumber(value);
  if (page && *page <= 0x8FE && (*page & 0xFF) != 0xFF) {
    s.ts.initial_page = static_cast<std::uint16_t>(*page);
  } else {
    r.Refuse("TSInitialPage", value, "not a page number 100 to 8FE; 100 is used");
  }
}

void ReadLanguage(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("TSLanguage", value)) return;
  if (value.size() == 3 && AllLetters(value)) {
    s.ts.language = LowerCase(value);
  } else {
    r.Refuse("TSLanguage", value, "not a three-letter ISO 639-2 language code; eng is used");
  }
}

void ReadServiceName(Reader& r, CardSetup& s) {
  std::string value;
  if (!r.Get("TSServiceName", value)) return;
  if (!value.empty() && value.size() <= TsSettings::kMaxNameBytes && Printable(value)) {
    s.ts.service_name = value;
  } else {
    r.Refuse("TSServiceName", value,
             "a service name is 1 to " + std::to_string(TsSettings::kMaxNameBytes) +
                 " bytes of text; " + s.ts.service_name + " is used");
  }
}

// Opens one output; reports a failure with its key and value.
std::unique_ptr<ByteSink> OpenOutput(const std::string& key, const std::string& target,
                                     SinkWrites writes, std::ostream& console,
                                     const std::function<void()>& reader_gone) {
  std::string error;
  std::unique_ptr<ByteSink> sink = OpenByteSink(target, error, writes);
  if (!sink) {
    console << "Virtual card: " << Named(key, target) << ": " << error << "\n";
    return nullptr;
  }
  // Told on the card's thread, when the reader of standard output has gone; standard
  // error is the one place left to say it.
  sink->SetEndNotice([named = Named(key, target), reader_gone](const std::string& why) {
    ConsoleWriteError("Virtual card: " + named + ": " + why + "\n");
    if (reader_gone) reader_gone();
  });
  return sink;
}

}  // namespace

CardSetup ReadCardSetup(IniFile& ini) {
  CardSetup s;
  ini.Get("Card", "Device", s.device);
  Reader r(ini, s);
  ReadStandard(r, s);
  ReadClock(r, s);
  ReadQueueFields(r, s);
  r.Get("T42Output", s.t42_output);
  ReadT42LinesPerField(r, s);
  r.Get("TSOutput", s.ts_output);
  ReadInitialPage(r, s);
  ReadLanguage(r, s);
  ReadServiceName(r, s);
  if (!s.ts_output.empty() && s.ts_output == s.t42_output) {
    // Two streams through one file would be neither.
    r.Refuse("TSOutput", s.ts_output, "T42Output writes there already; no TS output");
    s.ts_output.clear();
  }
  if (s.card.ntsc && !s.ts_output.empty()) {
    // DVB teletext is defined for 625-line video only.
    r.Refuse("TSOutput", s.ts_output,
             "DVB teletext in MPEG-TS needs 625-line video, not Standard=NTSC; no TS output");
    s.ts_output.clear();
  }
  return s;
}

CardDeviceOpener MakeCardDeviceOpener(const CardSetup& setup, std::ostream& console,
                                      std::function<void()> reader_gone) {
  return [setup, &console, reader_gone](const std::string&) {
    if (UpperCase(setup.device) != "VIRTUAL") return OpenDeviceNode(setup.device);
    for (const std::string& line : setup.refused) console << "Virtual card: " << line << "\n";
    DeviceOpenResult result;
    const SinkWrites writes = setup.clock == VirtualCardClock::kOutput ? SinkWrites::kWaitForReader
                                                                       : SinkWrites::kNeverBlock;
    std::unique_ptr<ByteSink> t42;
    std::unique_ptr<ByteSink> ts;
    if (!setup.t42_output.empty() &&
        !(t42 = OpenOutput("T42Output", setup.t42_output, writes, console, reader_gone))) {
      result.error = DeviceOpenError::kOther;
      return result;
    }
    if (!setup.ts_output.empty() &&
        !(ts = OpenOutput("TSOutput", setup.ts_output, writes, console, reader_gone))) {
      result.error = DeviceOpenError::kOther;
      return result;
    }
    VirtualCardClock clock = setup.clock;
    if (clock == VirtualCardClock::kOutput && !(t42 && t42->paces()) && !(ts && ts->paces())) {
      console << "Virtual card: " << Named("Clock", "Output")
              << ": no output is a pipe or standard output whose reader could pace the card;"
                 " RealTime is used\n";
      clock = VirtualCardClock::kRealTime;
    }
    VirtualCardSettings card_settings = setup.card;
    if (t42) {
      card_settings.max_lines_per_field =
          std::min<std::size_t>(card_settings.max_lines_per_field, setup.t42_lines_per_field);
      card_settings.lines_limit_name =
          Named("T42LinesPerField", std::to_string(setup.t42_lines_per_field));
    }
    auto card = std::make_unique<VirtualInserterCard>(std::move(card_settings), clock);
    // Told on the thread that starts or configures the card, which may not be the
    // console's: standard error takes the line whole from any thread.
    card->SetNotice(
        [](const std::string& text) { ConsoleWriteError("Virtual card: " + text + "\n"); });
    if (t42) {
      card->AddOutput(std::make_unique<T42Output>(std::move(t42), setup.t42_lines_per_field));
      console << "Virtual card: T42 output to " << setup.t42_output << ", "
              << setup.t42_lines_per_field << " packets a field\n";
    }
    if (ts) {
      card->AddOutput(std::make_unique<TsOutput>(std::move(ts), setup.ts));
      console << "Virtual card: MPEG-TS output to " << setup.ts_output << "\n";
    }
    if (clock == VirtualCardClock::kOutput) {
      console << "Virtual card: the readers of the outputs pace the fields\n";
    }
    result.device = std::move(card);
    return result;
  };
}

}  // namespace pagora
