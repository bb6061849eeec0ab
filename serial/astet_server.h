// The protocol server of one ASTET link: parses the terminal's command lines (logon,
// logoff, write, read, delete, include, exclude; any other line is a configuration
// command), hands them to the link's connection, converts pages between the terminal's
// form (a status line as row 0) and the carousel's, and answers with 40-character result
// lines in teletext colours. Main thread only: driven by the connection's polls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  explicit AstetServer(TTXCommServer::TTXCommNotify& connection);
  AstetServer(const AstetServer&) = delete;
  AstetServer& operator=(const AstetServer&) = delete;

  void AttachPort(Serial& port);
  State GetState() const { return state_; }
  const std::string& LastCommand() const { return last_command_; }

  // TTXCommServer.
  int SendPageSet(const MultiTTXTransmitPage& set) override;
  int SendPage(const TTXTransmitPage& page) override;
  int SendResult(std::int32_t code) override;
  int SendText(std::string_view text) override;
  bool CanSend() const override { return protocol_.IsIdle(); }
  void Poll() override { protocol_.Poll(); }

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

  TTXCommServer::TTXCommNotify& connection_;
  AstetProtocol protocol_{*this};
  State state_ = State::kNoPort;
  std::uint32_t write_flags_ = 0;
  std::uint32_t page_number_ = 0;
  std::uint16_t subpage_ = 0;
  std::string last_command_;
};

}  // namespace pagora
