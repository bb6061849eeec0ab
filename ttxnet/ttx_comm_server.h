// The two halves of an editorial link and how they talk. A protocol server
// (TTXCommServer: the ROZ/Uzo server here, the ASTET server over a serial line) decodes
// the client's commands and calls its connection through TTXCommNotify; the connection
// (access/connection.h) checks logon and rights, runs the page commands as transactions
// and answers through the TTXCommServer operations.
//
// The interface lives here, below the access subsystem, so that the servers need not
// know the connection's class. Main thread only: every call arrives from within a poll
// of the communication manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {

class TTXCommServer {
 public:
  // The connection as a protocol server sees it. Result codes go back through
  // SendResult of the connection's server; configuration replies through SendText.
  class TTXCommNotify {
   public:
    // The kinds of LogEvent: the link's log flag bits.
    static constexpr std::uint32_t kLogCommand = 1;
    static constexpr std::uint32_t kLogReply = 2;
    static constexpr std::uint32_t kLogProgress = 4;
    static constexpr std::uint32_t kLogCommunication = 8;
    static constexpr std::uint32_t kLogWarning = 16;

    virtual ~TTXCommNotify() = default;

    // A line for the link's log, written when the link's log flags enable `kind`.
    virtual void LogEvent(std::uint32_t kind, std::string_view text) {
      static_cast<void>(kind);
      static_cast<void>(text);
    }
    // A communication error code (3000 + IO/Net code for a network link).
    virtual void ReportError(std::uint32_t code) { static_cast<void>(code); }
    virtual void ReportWarning(std::uint32_t code) { static_cast<void>(code); }
    // The link has ended (code 0: normally); the connection goes at the next time slice.
    virtual void LinkTerminated(std::uint32_t code) = 0;
    // The password is passed on only; it is never logged.
    virtual void Logon(std::string_view name, std::string_view password) = 0;
    virtual void Logoff() = 0;
    // The page data is the caller's; the connection copies what it keeps.
    virtual void WritePage(const TTXTransmitPage& page, std::uint32_t page_number,
                           std::uint32_t subpage_index, std::uint32_t write_flags) = 0;
    virtual void WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                              std::uint32_t write_flags) = 0;
    virtual void ReadPage(std::uint32_t page_number, std::uint32_t subpage_index) = 0;
    virtual void ReadPageSet(std::uint32_t page_number) = 0;
    virtual void DeletePage(std::uint32_t page_number, std::uint32_t subpage_index,
                            bool renumber) = 0;
    virtual void DeletePageSet(std::uint32_t page_number) = 0;
    virtual void DeletePageRange(std::uint32_t first, std::uint32_t last) = 0;
    virtual void IncludePageSet(std::uint32_t page_number) = 0;
    virtual void ExcludePageSet(std::uint32_t page_number) = 0;
    virtual void BeginTransaction() = 0;
    virtual void CancelTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void GenericCommand(std::string_view text) = 0;

    // Called once per logon attempt, just before the server passes it on with Logon:
    // milliseconds the attempt is to be held back (the logon throttle's answer). The
    // server keeps the attempt and what its peer sent after it until then, and reads
    // nothing more from the peer meanwhile.
    virtual std::uint32_t LogonAttemptDelay() { return 0; }
    // A command the server could not take because its frame outgrew the limit (the
    // smaller one before logon); the connection answers it as refused, so the client
    // does not wait in vain. `configuration`: a Generic, answered with a text.
    virtual void CommandTooLong(bool configuration, bool before_logon) {
      static_cast<void>(configuration);
      static_cast<void>(before_logon);
    }
    // The server is closing the link because of what the peer sent: the event message
    // `message_id` with the connection name and `figure` (%1, %2) is logged first.
    virtual void PeerRefused(std::uint32_t message_id, std::uint64_t figure) {
      static_cast<void>(message_id);
      static_cast<void>(figure);
    }

    // Whether a user is logged on now (a server may allow a logged-on client more).
    virtual bool IsLoggedOn() const = 0;
    // A configuration command as it may be logged: hidden values replaced by "*****".
    virtual std::string LoggableCommandText(std::string_view text) const = 0;
  };

  virtual ~TTXCommServer() = default;

  // The answer to a read of a page set (also when it has no subpage).
  virtual int SendPageSet(const MultiTTXTransmitPage& set) = 0;
  // The answer to a read of one page.
  virtual int SendPage(const TTXTransmitPage& page) = 0;
  // The result code that ends a command.
  virtual int SendResult(std::int32_t code) = 0;
  // The text reply of a configuration command.
  virtual int SendText(std::string_view text) = 0;
  // True when the server may send now; otherwise the connection keeps its reply.
  virtual bool CanSend() const = 0;
  // The server's own time slice: receive, decode, dispatch, send what waits.
  virtual void Poll() = 0;
};

}  // namespace pagora
