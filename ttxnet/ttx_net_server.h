// The ROZ/Uzo server of one accepted TCP client: decodes the client's command objects
// (types 1 to 14) from its SLIP frames, logs each one through the connection's
// LogEvent and calls the matching connection operation; sends pages, page sets, result
// codes and configuration replies back as objects 15 to 18.
//
// Unknown or undecodable objects get no answer and the connection goes on. The server
// never closes the link on its own; the socket closes when the server is destroyed.
//
// What a client may make the server hold: until a user is logged on, a received frame
// is kept only up to `Limits::frame_before_logon` bytes (a longer one is dropped while
// it arrives, so an endless frame costs no more than that); once logged on, up to
// `frame_after_logon`. A frame cut at the limit is still answered: the commands
// complete before the cut are carried out, the cut one is refused through the
// connection (CommandTooLong: Reply 5 or "Please logon" before logon); a cut frame that
// does not even begin a command closes the link with a logged reason. Output waits in
// at most IO_NetClient::kMaxQueuedFrames frames.
//
// Logon throttling: before a Logon is passed on, the connection says how long to hold
// it (LogonAttemptDelay). A held logon is kept with the commands that follow it (at
// most kMaxHeldCommands; more close the link) and passed on when due, from Poll;
// meanwhile nothing more is read from the peer, while answers already given still go
// out. The main loop never waits for it.
//
// Main thread only: everything happens within Poll (from the connection's poll) and
// the Send operations the connection calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "transport/io_net_client.h"
#include "ttxnet/ttx_comm_server.h"

namespace pagora {

class TTXNetServerPrivate;

class TTXNetServer final : public TTXCommServer {
 public:
  // Commands kept behind a held logon at most.
  static constexpr std::size_t kMaxHeldCommands = 64;

  struct Limits {
    // A Logon and, in the same frame, the largest command a client sends first (a page
    // set of several subpages; 5 full subpages take about 6 KB).
    std::size_t frame_before_logon = 64 * 1024;
    std::size_t frame_after_logon = IO_NetClient::kMaxReceivedFrameSize;
  };

  explicit TTXNetServer(TTXCommNotify& connection);
  TTXNetServer(TTXCommNotify& connection, Limits limits);
  ~TTXNetServer() override;
  TTXNetServer(const TTXNetServer&) = delete;
  TTXNetServer& operator=(const TTXNetServer&) = delete;

  int SendPageSet(const MultiTTXTransmitPage& set) override;
  int SendPage(const TTXTransmitPage& page) override;
  int SendResult(std::int32_t code) override;
  int SendText(std::string_view text) override;
  bool CanSend() const override;
  void Poll() override;

  // The notify object the listener hands the accepted socket to (AcceptClient).
  NetClientNotify& SocketNotify();
  // The peer name ("a.b.c.d/port"), empty until connected.
  const std::string& ClientName() const;
  // True while a logon waits for its due time.
  bool HoldingLogon() const;
  // The message connection, for its state and buffer figures.
  const IO_NetClient& MessageConnection() const;

 private:
  std::unique_ptr<TTXNetServerPrivate> private_;
};

}  // namespace pagora
