#include "serial/astet_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "access/comm_error_text.h"
#include "access/logon_throttle.h"
#include "base/log_message.h"
#include "base/text.h"
#include "platform/clock.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "ttxnet/ttx_write_flags.h"

namespace pagora {
namespace {

using Notify = TTXCommServer::TTXCommNotify;

// Words are separated by blanks, tabs or any other control character.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// The next blank-separated word from pos on; pos moves past it.
std::string_view NextWord(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits up to a blank, one of the stop characters or the end: the value, or nothing
// when another character comes first. An empty field is allowed only when `optional`.
std::optional<std::uint32_t> HexField(std::string_view text, std::size_t& pos,
                                      std::string_view stops, bool optional) {
  std::uint32_t value = 0;
  const std::size_t start = pos;
  while (pos < text.size() && !IsBlank(text[pos]) &&
         stops.find(text[pos]) == std::string_view::npos) {
    const int digit = HexValue(text[pos]);
    if (digit < 0 || value > 0xFFFFFFu) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
    ++pos;
  }
  if (pos == start && !optional) return std::nullopt;
  return value;
}

// Control bits in the order of the status line's letters.
constexpr struct {
  ControlBit bit;
  char letter;
} kStatusLetters[] = {{ControlBit::kErasePage, 'C'},       {ControlBit::kNewsflash, 'N'},
                      {ControlBit::kSubtitle, 'S'},        {ControlBit::kSuppressHeader, 'H'},
                      {ControlBit::kUpdateIndicator, 'U'}, {ControlBit::kInhibitDisplay, 'D'}};
constexpr char kNationalLetters[8] = {' ', 'F', 'S', 'C', 'D', '?', 'I', ' '};

enum class Command { kLogon, kLogoff, kWrite, kRead, kDelete, kInclude, kExclude };
constexpr struct {
  const char* word;
  Command command;
} kCommands[] = {{"logon", Command::kLogon},    {"logoff", Command::kLogoff},
                 {"write", Command::kWrite},    {"read", Command::kRead},
                 {"delete", Command::kDelete},  {"include", Command::kInclude},
                 {"exclude", Command::kExclude}};

}  // namespace

std::optional<PageSpec> ParsePageSpec(std::string_view text, std::size_t& end) {
  std::size_t pos = 0;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  PageSpec spec;
  // The page number also ends at "/", so that "100/3" is a range of three pages.
  const auto page = HexField(text, pos, "./", false);
  if (!page) return std::nullopt;
  spec.page_number = *page;
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const auto subpage = HexField(text, pos, "/", false);
    if (!subpage || *subpage > 0xFFFF) return std::nullopt;
    spec.subpage = *subpage;
  }
  if (pos < text.size() && text[pos] == '/') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) {
      if (!std::isdigit(static_cast<unsigned char>(text[pos]))) return std::nullopt;
      ++pos;
    }
    if (pos == start || pos - start > 9) return std::nullopt;
    // C rules of base 0: a leading 0 makes it octal.
    const std::string digits(text.substr(start, pos - start));
    const unsigned long count = std::strtoul(digits.c_str(), nullptr, 0);
    if (count == 0) return std::nullopt;
    spec.count = static_cast<std::uint32_t>(count);
  }
  end = pos;
  return spec;
}

std::uint32_t ParseWriteOptions(std::string_view words) {
  std::uint32_t flags = 0;
  std::size_t pos = 0;
  for (std::string_view word = NextWord(words, pos); !word.empty(); word = NextWord(words, pos)) {
    flags |= WriteFlags::FromOptionWord(word);
  }
  return flags;
}

std::string AstetReplyText(std::int32_t code) {
  const char* text = nullptr;
  switch (code) {
    case 0:
      text = "Complete";
      break;
    case 1:
      text = "Unauthorised access";
      break;
    case 2:
      text = "Out of memory";
      break;
    case 3:
      text = "Invalid command";
      break;
    case 4:
      text = "Invalid parameter";
      break;
    case 5:
      text = "Please log on";
      break;
    case 6:
      text = "Invalid page number";
      break;
    case 7:
      text = "Invalid subpage number";
      break;
    case 8:
      text = "Username expected";
      break;
    case 9:
      text = "Password expected";
      break;
    case 10:
      text = "Page does not exist";
      break;
    case 11:
      text = "Nothing to do";
      break;
    case 12:
      text = "Command not supported";
      break;
    case 13:
      text = "Command aborted";
      break;
    case 14:
      text = "Too many elements in transaction";
      break;
    case 15:
      text = "Interrupted pages queue full";
      break;
    case 99:
      text = "Internal error";
      break;
    default:
      text = "Unknown error";
      break;
  }
  std::string reply = {'\x07', '\x1D', code == 0 ? '\x04' : '\x01'};
  return reply + text;
}

std::array<std::uint8_t, kPacketDataSize> TerminalRow0(const TTXPacketPage& page) {
  std::array<std::uint8_t, kPacketDataSize> row;
  row.fill(' ');
  row[9] = 0x03;
  const bool header = page.IsPacketPresent(0);
  const auto bytes = page.Packet(0);
  for (std::size_t i = 10; i <= 22; ++i) row[i] = header ? bytes[i] : ' ';
  row[23] = 0x06;
  std::size_t at = 24;
  for (const auto& l : kStatusLetters) {
    if (page.Bit(l.bit)) row[at++] = static_cast<std::uint8_t>(l.letter);
  }
  row[30] = 0x07;
  row[39] = static_cast<std::uint8_t>(kNationalLetters[page.NationalOption() & 7u]);
  return row;
}

void ApplyTerminalRow0(std::span<const std::uint8_t, kPacketDataSize> row, TTXPacketPage& page) {
  std::uint8_t bits = 0;
  for (std::size_t i = 24; i <= 29; ++i) {
    for (const auto& l : kStatusLetters) {
      if (StripParity(row[i]) == l.letter) bits |= ControlBitMask(l.bit);
    }
  }
  page.SetControlBits(bits);
  std::uint8_t national = 0;
  for (std::uint8_t n = 0; n < 8; ++n) {
    if (StripParity(row[39]) == kNationalLetters[n]) {
      national = n;
      break;
    }
  }
  page.SetNationalOption(national);
}

AstetServer::AstetServer(TTXCommServer::TTXCommNotify& connection, SerialLinkSetup setup)
    : connection_(connection), setup_(std::move(setup)), peer_(setup_.LogonPeer()) {}

void AstetServer::AttachPort(Serial& port) {
  protocol_.AttachPort(port);
  state_ = State::kIdle;
  answered_ = true;
  outbox_.clear();
  held_logon_.reset();
}

void AstetServer::DetachPort() {
  protocol_.DetachPort();
  state_ = State::kNoPort;
  outbox_.clear();
  AbortCommand();  // its answer goes nowhere
}

void AstetServer::AbortCommand() {
  held_logon_.reset();
  if (answered_) return;
  std::erase_if(outbox_, [](const Outgoing& o) { return o.accept_page; });
  aborting_ = true;
  connection_.CancelTransaction();
  aborting_ = false;
  answered_ = true;
}

int AstetServer::SendPageSet(const MultiTTXTransmitPage& /*set*/) {
  return kAstetNotSupported;
}

int AstetServer::SendPage(const TTXTransmitPage& page) {
  if (state_ == State::kNoPort) return kAstetNoPort;
  TTXPacketPage copy(page);
  copy.SetPacket(0, TerminalRow0(page));
  const int result = protocol_.SendPage(copy);
  if (result == kAstetOk) state_ = State::kSendingPage;
  return result;
}

int AstetServer::SendResult(std::int32_t code) {
  const std::string reply = AstetReplyText(code);
  std::string line(kPacketDataSize, ' ');
  if (reply.size() + last_command_.size() < kPacketDataSize) {
    line.replace(0, last_command_.size(), last_command_);
  }
  const std::size_t n = std::min(reply.size(), line.size());
  line.replace(line.size() - n, n, reply.substr(reply.size() - n));
  return Answer(std::move(line));
}

int AstetServer::SendText(std::string_view text) {
  return Answer(std::string(text));
}

int AstetServer::Answer(std::string line) {
  answered_ = true;
  if (state_ == State::kNoPort) return kAstetNoPort;
  if (!protocol_.IsIdle() || !outbox_.empty()) {
    outbox_.push_back(Outgoing{std::move(line)});
    return kAstetOk;
  }
  connection_.LogEvent(Notify::kLogReply, line);
  return protocol_.SendText(line);
}

void AstetServer::SendQueued() {
  if (!protocol_.IsIdle()) return;
  if (!outbox_.empty()) {
    const Outgoing next = std::move(outbox_.front());
    outbox_.pop_front();
    if (next.accept_page) {
      AcceptPage();
    } else {
      connection_.LogEvent(Notify::kLogReply, next.line);
      protocol_.SendText(next.line);
    }
    return;
  }
  if (held_logon_ && TickDiff(Clock::Now().TickCount(), held_logon_->due) < 0x80000000u) {
    HeldLogon logon = std::move(*held_logon_);
    held_logon_.reset();
    connection_.Logon(logon.user, logon.password);
  }
}

void AstetServer::Poll() {
  const std::uint32_t now = Clock::Now().TickCount();
  ReportRepeats(errors_, true, now);
  ReportRepeats(warnings_, false, now);
  if (state_ == State::kNoPort) return;
  protocol_.Poll();
  SendQueued();
}

std::string AstetServer::Masked(std::string_view line, bool configuration) const {
  if (configuration) return connection_.LoggableCommandText(line);
  std::size_t pos = 0;
  const std::string_view command = NextWord(line, pos);
  if (!EqualsIgnoringCase(command, "logon")) return std::string(line);
  NextWord(line, pos);  // the user name
  std::size_t start = pos;
  while (start < line.size() && IsBlank(line[start])) ++start;
  // Shown with blanks between its words, whatever the terminal put there: the log
  // drops control characters.
  std::string masked(line);
  for (char& c : masked) {
    if (IsBlank(c)) c = ' ';
  }
  if (start >= line.size()) return masked;
  std::size_t stop = start;
  while (stop < line.size() && !IsBlank(line[stop])) ++stop;
  masked.replace(start, stop - start, kHiddenValue);
  return masked;
}

void AstetServer::TextReceived(const std::string& text) {
  std::size_t pos = 0;
  const std::string_view word = NextWord(text, pos);
  const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const auto& c) { return EqualsIgnoringCase(word, c.word); });
  const bool configuration = known == std::end(kCommands);
  const std::string masked = Masked(text, configuration);
  connection_.LogEvent(Notify::kLogCommand, masked);
  // A command that has not had its answer yet ends here, answered "Command aborted"
  // (with its own echo: the last command is still the old one).
  AbortCommand();
  state_ = State::kIdle;
  last_command_ = masked;
  answered_ = false;
  if (configuration) {
    state_ = State::kCommand;
    connection_.GenericCommand(text);
    return;
  }
  RunCommand(known->word, std::string_view(text).substr(pos));
}

void AstetServer::Logon(std::string user, std::string password) {
  state_ = State::kCommand;
  const std::uint32_t hold =
      setup_.throttle != nullptr ? setup_.throttle->AttemptDelay(peer_) : 0;
  if (hold == 0) {
    connection_.Logon(user, password);
    return;
  }
  held_logon_ = HeldLogon{std::move(user), std::move(password), Clock::Now().TickCount() + hold};
}

void AstetServer::RunCommand(std::string_view command, std::string_view rest) {
  if (command == "logon") {
    std::size_t pos = 0;
    const std::string_view user = NextWord(rest, pos);
    const std::string_view password = NextWord(rest, pos);
    Logon(std::string(user), std::string(password));
    return;
  }
  if (command == "logoff") {
    state_ = State::kCommand;
    connection_.Logoff();
    return;
  }
  std::size_t end = 0;
  const std::optional<PageSpec> spec = ParsePageSpec(rest, end);
  if (!spec) {
    SendResult(4);
    return;
  }
  if (command == "write") {
    page_number_ = spec->page_number;
    subpage_ = static_cast<std::uint16_t>(spec->subpage);
    write_flags_ = ParseWriteOptions(rest.substr(end));
    state_ = State::kPageExpected;
    if (protocol_.IsIdle() && outbox_.empty()) {
      AcceptPage();
    } else {
      outbox_.push_back(Outgoing{{}, true});
    }
  } else if (command == "read") {
    state_ = State::kCommand;
    connection_.ReadPage(spec->page_number, spec->subpage == 0 ? 0 : spec->subpage - 1);
  } else if (command == "delete") {
    std::size_t pos = end;
    const std::string_view option = NextWord(rest, pos);
    const bool renumber = !(EqualsIgnoringCase(option, "nor") || EqualsIgnoringCase(option, "dontrenumber"));
    state_ = State::kCommand;
    const std::uint32_t page = spec->page_number;
    if (page >= 1 && page <= 8) {
      connection_.DeletePageRange(page * 256, page * 256 + 255);
    } else if (spec->count == 1) {
      if (spec->subpage == 0) {
        connection_.DeletePageSet(page);
      } else {
        connection_.DeletePage(page, spec->subpage - 1, renumber);
      }
    } else {
      connection_.DeletePageRange(page, page + spec->count - 1);
    }
  } else if (command == "include") {
    state_ = State::kCommand;
    connection_.IncludePageSet(spec->page_number);
  } else if (command == "exclude") {
    state_ = State::kCommand;
    connection_.ExcludePageSet(spec->page_number);
  }
}

void AstetServer::AcceptPage() {
  protocol_.SendAck();
  protocol_.PrepareReceive();
}

void AstetServer::PageReceived(const TTXPacketPage& page) {
  if (state_ != State::kPageExpected) {
    connection_.LogEvent(Notify::kLogCommunication, "Unexpected page received");
    return;
  }
  state_ = State::kCommand;
  TTXTransmitPage transmit(page);  // timing values unset
  std::array<std::uint8_t, kPacketDataSize> row0{};
  const auto status = page.Packet(0);  // absent: 40 blanks
  std::copy(status.begin(), status.end(), row0.begin());
  ApplyTerminalRow0(row0, transmit);
  transmit.SetSubcode(subpage_);
  if (subpage_ == 0) {
    transmit.SetSubcode(1);
    MultiTTXTransmitPage set;
    set.AppendWithAttributes(transmit);
    connection_.WritePageSet(set, page_number_, write_flags_);
  } else {
    connection_.WritePage(transmit, page_number_, subpage_ - 1u, write_flags_);
  }
}

bool AstetServer::TakeRepeat(RepeatCount& repeats, int code, std::uint32_t now) {
  if (!repeats.open || TickDiff(now, repeats.start) >= kRepeatPeriodMs) {
    repeats.open = true;
    repeats.start = now;
    repeats.held = 0;
    return true;
  }
  ++repeats.held;
  repeats.last_code = code;
  return false;
}

void AstetServer::ReportRepeats(RepeatCount& repeats, bool error, std::uint32_t now) {
  if (!repeats.open || TickDiff(now, repeats.start) < kRepeatPeriodMs) return;
  repeats.open = false;
  if (repeats.held == 0) return;
  if (!error && !setup_.flags.Has(LogFlags::kWarnings)) return;
  LogMessage(error ? msg::kLinkErrorsRepeated : msg::kLinkWarningsRepeated)
      .AddArgument(setup_.name)
      .AddArgument(repeats.held)
      .AddArgument(kRepeatPeriodMs / 1000)
      .AddArgument(CommErrorText(static_cast<std::uint32_t>(repeats.last_code)));
  repeats.held = 0;
}

void AstetServer::LinkError(int code) {
  const std::uint32_t now = Clock::Now().TickCount();
  ReportRepeats(errors_, true, now);
  if (TakeRepeat(errors_, code, now)) connection_.ReportError(static_cast<std::uint32_t>(code));
  // The exchange of the command under way broke: it ends with a result line.
  AbortCommand();
  state_ = State::kIdle;
}

void AstetServer::LinkWarning(int code) {
  const std::uint32_t now = Clock::Now().TickCount();
  ReportRepeats(warnings_, false, now);
  if (TakeRepeat(warnings_, code, now)) {
    connection_.ReportWarning(static_cast<std::uint32_t>(code));
  }
}

void AstetServer::PacketTransferred(int direction, std::uint8_t row_byte) {
  connection_.LogEvent(Notify::kLogProgress, "Row " + std::to_string(row_byte) +
                                                 (direction == 0 ? " transmitted" : " received"));
}

void AstetServer::SendDone() {
  // The page of a read has gone: its result comes from the connection next.
  if (state_ == State::kSendingPage) {
    state_ = State::kCommand;
    return;
  }
  if (answered_ && outbox_.empty()) state_ = State::kIdle;
}

}  // namespace pagora
