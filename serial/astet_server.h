// The protocol server of one ASTET link: parses the terminal's command lines (logon,
// logoff, write, read, delete, include, exclude; any other line is a configuration
// command), hands them to the link's connection, converts pages between the terminal's
// form (a status line as row 0) and the carousel's, and answers with 40-character result
// lines in teletext colours.
//
// Every command gets exactly one answer: its result line (or the text of a configuration
// command). An answer that comes while the link is busy waits in an outbox and goes as
// soon as the protocol is idle; the result of a read follows the page from the
// connection once the page has gone. A command whose exchange ends before its answer (a
// new command line in its place, a link error) is answered "Command aborted" through the
// connection's CancelTransaction.
//
// Logon answers are held back as the user database's LogonThrottle says, for the peer
// "serial:" and the link's name, without stopping the main loop. Link errors and
// warnings are reported once per kRepeatPeriodMs each; the others of that period are
// counted and told in one line when it is over.
//
// Main thread only: driven by the connection's polls.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "access/serial_link.h"
#include "serial/astet_protocol.h"
#include "ttxnet/ttx_comm_server.h"

namespace pagora {

class Serial;

// A page spec: page number, subpage (0: none) and count (1 unless given).
struct PageSpec {
  std::uint32_t page_number = 0;
  std::uint32_t subpage = 0;
  std::uint32_t count = 1;
};
// "100", "1A0.3", "100/3", " 100 .2"; nothing when a field holds another character or the
// page number is missing.
std::optional<PageSpec> ParsePageSpec(std::string_view text, std::size_t& end);
// The write flags of the option words ("int", "riqf", ...); unknown words are ignored.
std::uint32_t ParseWriteOptions(std::string_view words);
// The result text with its colour bytes: white, new background, blue or red, text.
std::string AstetReplyText(std::int32_t code);
// The terminal's row 0 of a page, and the page's control bits and national option read
// back from one.
std::array<std::uint8_t, kPacketDataSize> TerminalRow0(const TTXPacketPage& page);
void ApplyTerminalRow0(std::span<const std::uint8_t, kPacketDataSize> row, TTXPacketPage& page);

class AstetServer final : public TTXCommServer, private AstetProtocol::AstetNotify {
 public:
  enum class State { kNoPort = 0, kIdle = 1, kCommand = 2, kPageExpected = 3, kSendingPage = 4 };

  // Link errors, and warnings, of one period beyond the first are summed up.
  static constexpr std::uint32_t kRepeatPeriodMs = 10000;

  explicit AstetServer(TTXCommServer::TTXCommNotify& connection, SerialLinkSetup setup = {});
  AstetServer(const AstetServer&) = delete;
  AstetServer& operator=(const AstetServer&) = delete;

  // Starts afresh on the port: idle, nothing waiting to be sent.
  void AttachPort(Serial& port);
  // The port's device went away: whatever was under way is dropped (nobody is there
  // for its answer) and nothing is sent until the next AttachPort.
  void DetachPort();
  State GetState() const { return state_; }
  const std::string& LastCommand() const { return last_command_; }

  // TTXCommServer.
  int SendPageSet(const MultiTTXTransmitPage& set) override;
  int SendPage(const TTXTransmitPage& page) override;
  int SendResult(std::int32_t code) override;
  int SendText(std::string_view text) override;
  // True without a port too: what is sent then is dropped.
  bool CanSend() const override {
    return aborting_ || state_ == State::kNoPort || (protocol_.IsIdle() && outbox_.empty());
  }
  void Poll() override;

 private:
  // AstetNotify.
  void PageReceived(const TTXPacketPage& page) override;
  void TextReceived(const std::string& text) override;
  void LinkError(int code) override;
  void LinkWarning(int code) override;
  void PacketTransferred(int direction, std::uint8_t row_byte) override;
  void SendDone() override;

  // The line as it may be logged and echoed: the logon password and hidden
  // configuration values replaced by "*****".
  std::string Masked(std::string_view line, bool configuration) const;
  void RunCommand(std::string_view command, std::string_view rest);
  // The answer to the command under way: sent now, or queued while the link is busy.
  int Answer(std::string line);
  // Sends what waits next, or gives the connection a held logon that is due.
  void SendQueued();
  void AcceptPage();
  void Logon(std::string user, std::string password);
  // Ends the command under way if it has had no answer yet: the connection answers it
  // "Command aborted" at once (queued behind what waits), with its own echo.
  void AbortCommand();

  // The first link error (or warning) of a period is reported as it comes; the others
  // are counted until the period is over.
  struct RepeatCount {
    bool open = false;
    std::uint32_t start = 0;  // tick count
    std::uint32_t held = 0;
    int last_code = 0;
  };
  // True when the event is to be reported now.
  static bool TakeRepeat(RepeatCount& repeats, int code, std::uint32_t now);
  // Logs what a period that is over held back.
  void ReportRepeats(RepeatCount& repeats, bool error, std::uint32_t now);

  TTXCommServer::TTXCommNotify& connection_;
  SerialLinkSetup setup_;
  std::string peer_;  // the throttle's name for this link
  AstetProtocol protocol_{*this};
  State state_ = State::kNoPort;
  bool answered_ = true;  // the last command has had its answer
  bool aborting_ = false;  // within AbortCommand: the answer is taken whatever the link does
  // What waits for the protocol to be idle: answers, and the ACK that takes the page of
  // a write (sent after an answer before it, so that it cannot come between that
  // answer and its acknowledgement).
  struct Outgoing {
    std::string line;
    bool accept_page = false;
  };
  std::deque<Outgoing> outbox_;
  struct HeldLogon {
    std::string user;
    std::string password;
    std::uint32_t due = 0;  // tick count
  };
  std::optional<HeldLogon> held_logon_;
  RepeatCount errors_;
  RepeatCount warnings_;
  std::uint32_t write_flags_ = 0;
  std::uint32_t page_number_ = 0;
  std::uint16_t subpage_ = 0;
  std::string last_command_;
};

}  // namespace pagora
